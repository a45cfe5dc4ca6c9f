#pragma once

#include <cstddef>
#include <vector>

// The request bench's figures over its samples, in milliseconds or any other
// unit. A run that ended without a document is kept as NaN, so that the
// series of one set of rounds stay aligned; every figure leaves it out.
namespace bench {

// The values that measured something, in their order: NaN left out.
std::vector<double> Measured(const std::vector<double>& values);

// The median of the measured values; 0 when there are none.
double Median(const std::vector<double>& values);

struct Ratio {
  double value = 0;          // the trimmed geometric mean of the per-round ratios
  double low = 0, high = 0;  // its 95 % interval
  std::size_t rounds = 0;    // those that count: both runs measured something
};

// a against b, run in the same rounds: the geometric mean of the per-round
// ratios a[i] / b[i], trimmed by a tenth at each end, with its 95 % interval
// from resampling whole rounds with a fixed seed. A round counts only when
// both of its samples are above zero: a missing run or a counter that did
// not move is no measure. No round counts: all zero.
Ratio PairedRatio(const std::vector<double>& a, const std::vector<double>& b);

// Whether the ratio meets a target of at most `target`: never without
// rounds, since nothing was measured.
bool Meets(const Ratio& ratio, double target);

// Half the interval's width as a share of the value; not a number without
// rounds.
double HalfWidth(const Ratio& ratio);

// The largest half width of the ratios that have rounds; 0 when none has.
double WidestHalfWidth(const std::vector<Ratio>& ratios);

// What `value` added per unit of size from the first point to the second.
double Growth(double firstValue, double value, double firstSize, double size);

}  // namespace bench

#include "bench/request/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numeric>
#include <random>

namespace bench {

namespace {

// The resampling is seeded, so the same samples give the same interval.
constexpr unsigned kSeed = 12345;
constexpr std::size_t kResamples = 1000;
// 2.5 % of the estimates at each end fall outside the 95 % interval.
constexpr std::size_t kTail = kResamples / 40;

// The mean with a tenth of the values at each end left out.
double TrimmedMean(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t cut = values.size() / 10, kept = values.size() - 2 * cut;
  return kept == 0 ? 0
                   : std::accumulate(values.begin() + static_cast<std::ptrdiff_t>(cut),
                                     values.end() - static_cast<std::ptrdiff_t>(cut), 0.0) /
                         static_cast<double>(kept);
}

}  // namespace

std::vector<double> Measured(const std::vector<double>& values) {
  std::vector<double> kept;
  std::copy_if(values.begin(), values.end(), std::back_inserter(kept),
               [](double v) { return !std::isnan(v); });
  return kept;
}

double Median(const std::vector<double>& values) {
  std::vector<double> sorted = Measured(values);
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  return n == 0 ? 0 : (n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
}

// Both runs of a round see the same machine, so their ratio cancels its
// drift; the trim keeps the few runs a busy host stalls from deciding the
// figure, and wastes less of the rest than a median would.
Ratio PairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> logs;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] > 0 && b[i] > 0) logs.push_back(std::log(a[i] / b[i]));
  }
  const std::size_t rounds = logs.size();
  if (rounds == 0) return {};
  std::vector<double> resampled(rounds), estimates;
  std::mt19937 random(kSeed);
  for (std::size_t k = 0; k < kResamples; ++k) {
    for (double& x : resampled) x = logs[random() % rounds];
    estimates.push_back(std::exp(TrimmedMean(resampled)));
  }
  std::sort(estimates.begin(), estimates.end());
  return {std::exp(TrimmedMean(logs)), estimates[kTail], estimates[kResamples - 1 - kTail], rounds};
}

bool Meets(const Ratio& ratio, double target) { return ratio.rounds > 0 && ratio.value <= target; }

double HalfWidth(const Ratio& ratio) { return (ratio.high - ratio.low) / 2 / ratio.value; }

double WidestHalfWidth(const std::vector<Ratio>& ratios) {
  double width = 0;
  for (const Ratio& ratio : ratios) {
    if (ratio.rounds > 0) width = std::max(width, HalfWidth(ratio));
  }
  return width;
}

double Growth(double firstValue, double value, double firstSize, double size) {
  return (value - firstValue) / (size - firstSize);
}

}  // namespace bench

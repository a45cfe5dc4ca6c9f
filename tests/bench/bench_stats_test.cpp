#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bench/request/bench_stats.h"

namespace {

// A run that ended without a document, as the bench keeps it.
const double kMissing = std::nan("");

struct MedianCase {
  const char* name;
  std::vector<double> values;
  double median;
};

const MedianCase kMedianCases[] = {
    {"odd_count_takes_the_middle", {3, 1, 2}, 2},
    {"even_count_takes_the_mean_of_the_middle_two", {4, 1, 3, 2}, 2.5},
    {"one_value", {7}, 7},
    {"missing_runs_are_left_out", {kMissing, 5, kMissing, 1}, 3},
    {"a_zero_is_a_value", {0, 0, 9}, 0},
    {"no_values", {}, 0},
    {"only_missing_runs", {kMissing, kMissing}, 0},
};

TEST(BenchStats, Median) {
  for (const MedianCase& c : kMedianCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(bench::Median(c.values), c.median);
  }
}

TEST(BenchStats, MeasuredDropsMissingRunsAndKeepsTheOrder) {
  EXPECT_EQ(bench::Measured({3, kMissing, 1, 0, kMissing}), (std::vector<double>{3, 1, 0}));
}

// Per-round ratios 0.001, 1, 1, 1, 1, 4, 4, 4, 4 and 1000: a tenth of ten
// rounds is one at each end, so the two wild ones go, and the geometric mean
// of four ones and four fours is 2. The ratio of the medians, 40 / 25, would
// not see that the rounds were paired.
TEST(BenchStats, PairedRatioIsTheTrimmedGeometricMeanOfPerRoundRatios) {
  const bench::Ratio r = bench::PairedRatio({0.01, 10, 20, 30, 40, 40, 80, 120, 160, 100000},
                                            {10, 10, 20, 30, 40, 10, 20, 30, 40, 100});
  EXPECT_DOUBLE_EQ(r.value, 2);
  EXPECT_EQ(r.rounds, 10u);
  EXPECT_LT(r.low, r.value);
  EXPECT_GT(r.high, r.value);
}

// Under ten rounds a tenth is none: all nine count, 512^(1/9) = 2.
TEST(BenchStats, PairedRatioTrimsNothingUnderTenRounds) {
  const bench::Ratio r =
      bench::PairedRatio({1, 1, 1, 1, 1, 1, 1, 1, 512}, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_DOUBLE_EQ(r.value, 2);
  EXPECT_EQ(r.rounds, 9u);
}

// The resampling's seed is fixed, so one set of samples has one interval;
// these bounds were worked out apart from this code, by an independent
// implementation of the same generator and the same estimates.
TEST(BenchStats, PairedRatioIntervalFromResamplingIsFixedForFixedSamples) {
  const std::vector<double> sorvi = {52.1, 50.3, 55.0, 49.8, 61.2, 50.9,
                                     51.7, 53.4, 50.2, 52.8, 50.6, 54.1};
  const std::vector<double> floor = {50.0, 49.1, 51.2, 48.7, 50.3, 49.5,
                                     50.8, 50.1, 49.0, 51.9, 49.9, 50.4};
  const bench::Ratio r = bench::PairedRatio(sorvi, floor);
  EXPECT_NEAR(r.value, 1.0388028196592376, 1e-12);
  EXPECT_NEAR(r.low, 1.0240360626011045, 1e-12);
  EXPECT_NEAR(r.high, 1.0758364781443144, 1e-12);
  EXPECT_NEAR(bench::HalfWidth(r), 0.024932746890407073, 1e-12);
  EXPECT_EQ(r.rounds, 12u);
  const bench::Ratio again = bench::PairedRatio(sorvi, floor);
  EXPECT_EQ(again.low, r.low);
  EXPECT_EQ(again.high, r.high);
}

struct NarrowCase {
  const char* name;
  std::vector<double> a, b;
  double value;
};

// Every resample of rounds that all give one ratio is that ratio.
const NarrowCase kNarrowCases[] = {
    {"one_round", {30}, {20}, 1.5},
    {"every_round_the_same_ratio", {30, 60, 90, 3}, {20, 40, 60, 2}, 1.5},
    {"every_sample_equal", std::vector<double>(25, 42.0), std::vector<double>(25, 42.0), 1},
};

TEST(BenchStats, IdenticalRoundsGiveAZeroWidthInterval) {
  for (const NarrowCase& c : kNarrowCases) {
    SCOPED_TRACE(c.name);
    const bench::Ratio r = bench::PairedRatio(c.a, c.b);
    EXPECT_DOUBLE_EQ(r.value, c.value);
    EXPECT_EQ(r.low, r.value);
    EXPECT_EQ(r.high, r.value);
    EXPECT_EQ(bench::HalfWidth(r), 0);
    EXPECT_EQ(r.rounds, c.a.size());
  }
}

// A round counts only when both runs measured something: a run without a
// document is NaN, and the CPU counter gives zero (or less) when it cannot be
// read. Rounds past the shorter series have no partner.
TEST(BenchStats, PairedRatioLeavesOutRoundsWithoutTwoMeasures) {
  const bench::Ratio r =
      bench::PairedRatio({20, kMissing, 30, 0, 40, 5, 50}, {10, 10, kMissing, 10, 20, -1, 25, 99});
  const bench::Ratio kept = bench::PairedRatio({20, 40, 50}, {10, 20, 25});
  EXPECT_EQ(r.rounds, 3u);
  EXPECT_DOUBLE_EQ(r.value, 2);
  EXPECT_EQ(r.value, kept.value);
  EXPECT_EQ(r.low, kept.low);
  EXPECT_EQ(r.high, kept.high);
}

TEST(BenchStats, PairedRatioWithoutARoundIsAllZero) {
  const std::vector<std::vector<double>> nothing = {
      {}, {kMissing, kMissing}, {0, 0}, std::vector<double>(12, 0.0)};
  for (const std::vector<double>& a : nothing) {
    const bench::Ratio r = bench::PairedRatio(a, std::vector<double>(a.size(), 0.0));
    EXPECT_EQ(r.rounds, 0u);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.low, 0);
    EXPECT_EQ(r.high, 0);
    EXPECT_FALSE(bench::Meets(r, 1.05));
  }
}

TEST(BenchStats, MeetsTakesTheTargetItself) {
  EXPECT_TRUE(bench::Meets({1.05, 1, 1.1, 3}, 1.05));
  EXPECT_FALSE(bench::Meets({1.06, 1, 1.1, 3}, 1.05));
}

// The start-up run stops once the widest interval is narrow enough; a
// command none of whose runs measured anything neither holds it up nor
// stops it.
TEST(BenchStats, WidestHalfWidthSkipsRatiosWithoutRounds) {
  const bench::Ratio none = bench::PairedRatio({kMissing}, {kMissing});
  const bench::Ratio narrow = {2, 1.75, 2.25, 10};  // +-12.5 %
  const bench::Ratio wide = {1, 0.75, 1.25, 10};    // +-25 %
  EXPECT_EQ(bench::WidestHalfWidth({narrow, none, wide}), 0.25);
  EXPECT_EQ(bench::WidestHalfWidth({none, narrow}), 0.125);
  EXPECT_EQ(bench::WidestHalfWidth({none}), 0);
  EXPECT_EQ(bench::WidestHalfWidth({}), 0);
}

}  // namespace

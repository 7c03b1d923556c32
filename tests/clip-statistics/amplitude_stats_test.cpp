/*
 * Checks the amplitude statistics from counting samples to writing the plotted points. Samples go
 * into byte planes, assemble() joins the planes into one count per value, and compute_mid_ranks()
 * derives the ranks from those counts. The appenders then turn ranks or counts into lines of text,
 * which are compared here as whole strings or parsed back into numbers.
 */
#include "clip-statistics/amplitude_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "clip-statistics/sample_counts.h"

namespace varq::clip {
namespace {

struct Tables {
  SampleCounts planes;
  CountTable counts{};
  MidRankTable ranks{};
};

// The order is fixed: assemble() reads what add() left in the planes, and the ranks need the
// assembled counts. The tables cover the whole 16-bit range, so they live on the heap rather than
// on the stack.
std::unique_ptr<Tables> count(const std::vector<int16_t>& samples) {
  auto t = std::make_unique<Tables>();
  t->planes.add(samples);
  t->planes.assemble(t->counts);
  compute_mid_ranks(t->counts, t->ranks);
  return t;
}

uint32_t count_of(const Tables& t, int v) {
  return t.counts[value_index(v)];
}

TEST(SampleCounts, CarriesAcrossEveryBytePlane) {
  struct Case {
    int16_t value;
    uint32_t repeats;
  };
  // The repeats sit on the carry edges: 255 just fills the lowest plane, 256 carries into the
  // second, 65535 fills two, and 65536 + 257 = 0x10101 leaves a one in each of three planes.
  const Case cases[] = {{-32768, 1}, {-1, 255}, {0, 256}, {1, 65535}, {32767, 65536 + 257}};
  auto t = std::make_unique<Tables>();
  for (const Case& c : cases) t->planes.add(std::vector<int16_t>(c.repeats, c.value));
  t->planes.assemble(t->counts);
  for (const Case& c : cases) EXPECT_EQ(count_of(*t, c.value), c.repeats) << c.value;
  EXPECT_EQ(count_of(*t, 2), 0u);
  EXPECT_EQ(total_samples(t->counts), 1u + 255 + 256 + 65535 + 65536 + 257);
}

TEST(SampleCounts, CarryReachesTheTopPlane) {
  auto t = std::make_unique<Tables>();
  // Presets the count to 0xFFFFFF = 16777215 without adding that many samples. The one sample
  // added below then has to ripple through three full planes to give 0x01000000.
  t->planes.planes[0][value_index(5)] = 0xFF;
  t->planes.planes[1][value_index(5)] = 0xFF;
  t->planes.planes[2][value_index(5)] = 0xFF;
  const int16_t five[] = {5};
  t->planes.add(five);
  t->planes.assemble(t->counts);
  EXPECT_EQ(count_of(*t, 5), 0x01000000u);
  // The count table still holds the old total here, so the second assemble() must overwrite it
  // with zero and not add to it.
  t->planes.clear();
  t->planes.assemble(t->counts);
  EXPECT_EQ(count_of(*t, 5), 0u);
}

TEST(MidRanks, EqualTwiceTheSamplesBelowPlusTheSamplesAt) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 3000.0);
  std::vector<int16_t> samples(20000);
  for (auto& s : samples) s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
  // Random noise of this width hardly reaches the ends of the range, so both extremes are put in
  // by hand.
  samples.push_back(-32768);
  samples.push_back(32767);
  auto t = count(samples);
  for (int v : {-32768, -5000, -1, 0, 1, 17, 4999, 32767}) {
    // Doubling keeps the mid rank a whole number. For samples 0, 0, 3 the rank at 0 is 2 * 0 + 2 =
    // 2 and at 3 it is 2 * 2 + 1 = 5; a value above all samples gets twice their number.
    double below = 0, at = 0;
    for (int16_t s : samples) {
      below += s < v;
      at += s == v;
    }
    EXPECT_EQ(t->ranks[value_index(v)], 2 * below + at) << v;
  }
}

TEST(SigmaOf, InvertsTheComplementaryErrorFunction) {
  for (double x : {1e-9, 0.001, 0.05, 0.3, 0.9, 1.0, 1.2, 1.7, 1.999}) {
    double s = sigma_of(x);
    // sqrt(2) * erfc^-1(x) means erfc(s / sqrt(2)) == x.
    EXPECT_NEAR(std::erfc(s / std::sqrt(2.0)), x, 1e-8 + x * 1e-7) << x;
    // erfc(-z) = 2 - erfc(z), so mirroring the argument around 1 must flip the sign of the result.
    EXPECT_NEAR(sigma_of(2.0 - x), -s, 1e-6) << x;
  }
  // The true inverse at 0 is infinite. The function stops just below 8 * sqrt(2) = 11.3137, the
  // figure that the probability points show beyond the outermost sample.
  EXPECT_NEAR(sigma_of(0.0), std::sqrt(2.0) * (8.0 - 4.0 / 2147483648.0), 1e-12);
  EXPECT_EQ(sigma_of(1.0), 0.0);
  // Two-sided tail masses of the normal distribution at whole sigmas.
  const std::pair<double, double> tails[] = {{0.31731050786291415, 1.0},
                                             {0.04550026389635842, 2.0},
                                             {0.0026997960632601866, 3.0},
                                             {1.6826894921370859, -1.0}};
  for (auto [x, sigma] : tails) EXPECT_NEAR(sigma_of(x), sigma, 1e-8) << x;
}

// The rank is 0 at -1, 1000 at 0 and 2000 at 1. Divided by the 1000 samples this gives 0, 1 and 2,
// hence sigma 11.3137, 0 and -11.3137. The second column is the negated sample value, and values
// further out add no line because their rank repeats.
TEST(ProbabilityPoints, ConstantZeroGivesOnlyTheValueAndItsNeighbours) {
  auto t = count(std::vector<int16_t>(1000, 0));
  std::string out;
  append_probability_points(t->ranks, total_samples(t->counts), out);
  EXPECT_EQ(out, "11.3137\t     1\n 0.0000\t     0\n-11.3137\t    -1\n");
}

TEST(ProbabilityPoints, RangeEndsFollowTheSkipRule) {
  struct Case {
    std::vector<int16_t> samples;
    const char* expected;
  };
  // A value at either end of the range has a neighbour on one side only, so two lines remain. No
  // samples at all give no text.
  const Case cases[] = {
      {{-32768}, " 0.0000\t 32768\n-11.3137\t 32767\n"},
      {{32767}, "11.3137\t-32766\n 0.0000\t-32767\n"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto t = count(c.samples);
    std::string out;
    append_probability_points(t->ranks, total_samples(t->counts), out);
    EXPECT_EQ(out, c.expected);
  }
}

// The y column of every line, indexed by table position.
std::vector<double> y_column(const std::string& points) {
  std::vector<double> ys;
  std::size_t pos = 0;
  while (pos < points.size()) {
    std::size_t end = points.find('\n', pos);
    // Each line is a value padded to six characters, a tab and the y figure, so y starts at offset
    // 7.
    ys.push_back(std::stod(points.substr(pos + 7, end - pos - 7)));
    pos = end + 1;
  }
  return ys;
}

TEST(DistributionPoints, ScaleAndTheLineAcrossSilence) {
  std::vector<int16_t> samples;
  samples.insert(samples.end(), 63, -32);
  samples.insert(samples.end(), 100000, 0);
  samples.insert(samples.end(), 15, 1000);
  samples.insert(samples.end(), 3, -64);
  auto t = count(samples);
  // 63 + 3 negative samples set the scale. A count n is drawn as (sqrt(n + 1) - 1) * 256 /
  // sqrt(66), so 15 samples give a 3 and 63 give a 7 before scaling.
  double root_p = std::sqrt(66.0);
  // The 3.0 belongs to the 15 samples at 1000; neither the 100000 zeros nor the 63 samples at -32
  // set this range.
  EXPECT_DOUBLE_EQ(distribution_ymax(t->counts), 3.0 * 258.56 / root_p);
  std::string out;
  append_distribution_points(t->counts, out);
  EXPECT_EQ(out.substr(0, 16), "-32768\t0.000000\n");
  EXPECT_EQ(out.substr(out.size() - 16), " 32767\t0.000000\n");
  std::vector<double> y = y_column(out);
  ASSERT_EQ(y.size(), kSampleValues);
  auto at = [&](int v) { return y[value_index(v)]; };
  EXPECT_NEAR(at(1000), 3.0 * 256 / root_p, 1e-6);
  EXPECT_NEAR(at(-32), 7.0 * 256 / root_p, 1e-6);
  // From -32 to 32 the counts are replaced by a straight line between those two ends, here from 63
  // down to 0. Halfway, at 0, that is 31.5, and with the added one 32.5; at 31 it is 63 / 64.
  EXPECT_NEAR(at(0), (std::sqrt(32.5) - 1) * 256 / root_p, 1e-6);  // not the 100000
  EXPECT_NEAR(at(31), (std::sqrt(1 + 63.0 / 64) - 1) * 256 / root_p, 1e-6);
  EXPECT_EQ(at(32), 0.0);
}

TEST(DistributionPoints, RangeIsNeverEmpty) {
  EXPECT_EQ(distribution_ymax(count({})->counts), 1.0);
  EXPECT_EQ(distribution_ymax(count(std::vector<int16_t>(99, 0))->counts), 1.0);
  // Only quiet values: the range still covers the drawn line at -32.
  auto quiet = count({-32, -32, -32, 40, 40});
  double drawn = (std::sqrt(4.0) - 1) * 256 / std::sqrt(3.0);
  EXPECT_GE(distribution_ymax(quiet->counts), drawn);
}

// The scale divides by the root of the number of negative samples, which is zero for both inputs;
// without special care the text would hold inf or nan.
TEST(DistributionPoints, StayFiniteWithoutNegativeSamples) {
  for (const std::vector<int16_t>& samples :
       {std::vector<int16_t>{}, std::vector<int16_t>(50, 99)}) {
    auto t = count(samples);
    EXPECT_TRUE(std::isfinite(distribution_ymax(t->counts)));
    std::string out;
    append_distribution_points(t->counts, out);
    EXPECT_EQ(out.find("inf"), std::string::npos);
    EXPECT_EQ(out.find("nan"), std::string::npos);
  }
}

}  // namespace
}  // namespace varq::clip

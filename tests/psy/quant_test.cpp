/*
 * Checks the quantiser by itself: rounding, step tables, the noise-to-signal measure and the
 * quantisation of bands with and without noise shaping. The band tests fill subband samples and
 * resolutions, call quantize_frame and turn stored levels back into values as (q - half_range)
 * times step_size. That result is in the gain-scaled domain, so it has to be compared with the
 * input times its gain. Random input comes from fixed seeds and repeats on each run.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "encoder/psy/quantize.h"
#include "encoder/settings.h"

namespace varq::enc {
namespace {

const QuantGains kGains{kDefaultQuantGains};
// With all gains at 1, expected levels follow directly from the step size.
const std::array<float, kQuantGains> kUnity = [] {
  std::array<float, kQuantGains> g;
  g.fill(1.0f);
  return g;
}();

TEST(QuantRound, MatchesNearestEvenOverTheUsedRange) {
  // Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. 0.49999997 is the
  // largest float below one half; adding 0.5 and truncating would wrongly give 1. The largest
  // magnitudes lie just under 2^22.
  const float cases[] = {0.5f,    1.5f,     2.5f,     -0.5f,  -1.5f,       -2.5f,      0.49999997f,
                         8191.5f, -8191.5f, 32767.4f, 1e-30f, -4194303.5f, 4194302.5f, 0.0f};
  for (float v : cases) EXPECT_EQ(round_to_integer(v), std::nearbyint(v)) << v;
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(-40000.0f, 40000.0f);
  for (int i = 0; i < 100000; ++i) {
    const float v = dist(gen);
    ASSERT_EQ(round_to_integer(v), std::nearbyint(v)) << v;
  }
}

TEST(QuantTables, StepsFollowTheHalfRanges) {
  // The step is 32768 / (D + 0.5) for half range D. Resolution 1 has D = 1 and so three levels,
  // each 65536 / 3 = 21845.33 wide.
  EXPECT_FLOAT_EQ(step_inverse(1), 1.5f / 32768);
  EXPECT_FLOAT_EQ(step_size(1), 21845.334f);
  EXPECT_EQ(half_range(7), 31);
  EXPECT_EQ(half_range(15), 8191);
  for (int r = 1; r <= kMaxAllocRes; ++r)
    EXPECT_NEAR(step_size(r) * step_inverse(r), 1.0f, 1e-6f) << r;
  // Index 0 and indices beyond the table give 0 instead of reading out of range.
  EXPECT_EQ(half_range(0), 0);
  EXPECT_EQ(half_range(99), 0);
}

TEST(QuantNoise, RatioCasesIncludingNoiseFactorAndTransientThirds) {
  const int r = 8;  // unity input gain
  const float step = step_size(r);
  struct Case {
    const char* name;
    float value_third[3];  // each third holds one constant value
    float nf;
    bool transient;
    float expect;
  } cases[] = {
      // 1.25 steps quantise to 1: error 0.25 step, signal 1.25 steps.
      {"whole band", {1.25f, 1.25f, 1.25f}, 1.0f, false, 0.04f},
      {"noise factor divides", {1.25f, 1.25f, 1.25f}, 2.0f, false, 0.02f},
      // Below half a step everything quantises to 0: N = S, and nf is not applied.
      {"all noise keeps ratio 1", {0.25f, 0.25f, 0.25f}, 2.0f, false, 1.0f},
      // Exact levels in two thirds, the whole error in the last one.
      {"band averages thirds", {2.0f, 2.0f, 1.25f}, 1.0f, false, 0.0625f / (8 + 1.5625f)},
      {"transient takes worst third", {2.0f, 2.0f, 1.25f}, 1.0f, true, 0.04f},
  };
  for (const auto& c : cases) {
    std::array<float, kBandSamples> x;
    // Values are given in steps, so the expected ratios hold for whatever size the step has.
    for (int k = 0; k < kBandSamples; ++k) x[k] = c.value_third[k / 12] * step;
    // The tolerance is relative to the expected ratio. Averaging over the band dilutes the last
    // third's error from 0.04 to about 0.0065, which is why transients look at the thirds
    // separately.
    EXPECT_NEAR(noise_to_signal(x, c.nf, r, c.transient, 1.0f), c.expect, c.expect * 1e-4)
        << c.name;
  }
}

TEST(QuantBands, PlainQuantisationReconstructsWithinHalfAStepAndClamps) {
  SubbandFrame f{};
  QuantFrame q{};
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-32767.0f, 32767.0f);
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < 2; ++c) {
      // Neighbouring bands and channels get different resolutions, running cyclically from 1 to
      // kMaxAllocRes.
      q.res[c][b] = 1 + (b + c) % kMaxAllocRes;
      for (float& v : f.S[b][c]) v = dist(gen);
    }
  f.S[3][0][0] = 90000.0f;  // far beyond the largest level
  f.S[3][0][1] = -90000.0f;
  q.res[1][31] = 0;
  q.q[31][1][0] = 1234;  // must stay: a band without resolution gets no samples
  quantize_frame(31, f, kGains, nullptr, q);
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < 2; ++c) {
      const int r = q.res[c][b];
      if (r == 0) continue;
      const int d = half_range(r);
      for (int k = 0; k < kBandSamples; ++k) {
        ASSERT_GE(q.q[b][c][k], 0);
        // Stored levels span 0 to 2D, with D standing for zero.
        ASSERT_LE(q.q[b][c][k], 2 * d);
        const float y = f.S[b][c][k] * kGains[r];
        const float rec = (q.q[b][c][k] - d) * step_size(r);
        // Values inside this range are never clamped: at resolution 1 the top level 21845.3 plus
        // half a step of 10922.7 reaches 32768. Beyond it the error may be larger.
        if (std::fabs(y) < 32767.0f) {
          ASSERT_LE(std::fabs(rec - y), 0.5f * step_size(r) * 1.001f);
        }
      }
    }
  // The overload samples end at the outermost levels, +D and -D.
  EXPECT_EQ(q.q[3][0][0], 2 * half_range(q.res[0][3]));
  EXPECT_EQ(q.q[3][0][1], 0);
  EXPECT_EQ(q.q[31][1][0], 1234);
}

// Reconstruction error of one band through the quantiser, with or without a first-order filter.
std::array<float, kBandSamples> band_error(const std::array<float, kBandSamples>& x, int r,
                                           float a0) {
  SubbandFrame f{};
  QuantFrame q{};
  NoiseShaping ns{};
  std::copy(x.begin(), x.end(), f.S[0][0]);
  q.res[0][0] = r;
  // A zero coefficient selects order 0, so the unshaped reference runs through the same call with
  // the same NoiseShaping object.
  ns.order[0][0] = a0 != 0 ? 1 : 0;
  ns.coeff[0][0][0] = a0;
  quantize_frame(0, f, QuantGains{kUnity}, &ns, q);
  std::array<float, kBandSamples> e;
  for (int k = 0; k < kBandSamples; ++k)
    e[k] = (q.q[0][0][k] - half_range(r)) * step_size(r) - x[k];
  return e;
}

TEST(QuantShaping, FirstOrderFilterTiltsTheNoiseUpwards) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
  double lag1[2] = {}, power[2] = {};
  for (int trial = 0; trial < 300; ++trial) {
    std::array<float, kBandSamples> x;
    for (float& v : x) v = dist(gen);
    for (int s = 0; s < 2; ++s) {
      // Both variants quantise the same samples, so only the filter separates their error
      // statistics.
      const auto e = band_error(x, 9, s == 0 ? 0.0f : 0.8f);
      for (int k = 0; k < kBandSamples; ++k) {
        power[s] += e[k] * e[k];
        // Products stay within one band, because each trial starts with an empty filter memory.
        if (k > 0) lag1[s] += e[k] * e[k - 1];
      }
    }
  }
  // 1 - 0.8 z^-1 shapes white noise to a normalised lag-1 correlation of -0.8 / 1.64.
  EXPECT_NEAR(lag1[0] / power[0], 0.0, 0.05);
  // For a filter 1 - a·z^-1 the correlation is -a / (1 + a²); a negative value means that the
  // error alternates and so moves to higher frequencies.
  EXPECT_NEAR(lag1[1] / power[1], -0.8 / 1.64, 0.05);
}

TEST(QuantShaping, ErrorFeedbackUsesTheUnclampedLevel) {
  const int r = 8;  // D = 63, unity gain
  const float step = step_size(r);
  std::array<float, kBandSamples> x{};
  x[0] = 70.4f * step;  // level 70, stored clamped at 63
  SubbandFrame f{};
  QuantFrame q{};
  NoiseShaping ns{};
  std::copy(x.begin(), x.end(), f.S[0][0]);
  q.res[0][0] = r;
  ns.order[0][0] = 1;
  ns.coeff[0][0][0] = 1.0f;
  quantize_frame(0, f, QuantGains{kUnity}, &ns, q);
  // Level 63 plus the offset 63.
  EXPECT_EQ(q.q[0][0][0], 126);
  // The fed-back error is 0.4 steps (from level 70), not 7.4 (from the clamped 63).
  EXPECT_EQ(q.q[0][0][1], 63);
}

TEST(QuantShaping, ZeroCoefficientsEqualPlainQuantisation) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-32000.0f, 32000.0f);
  SubbandFrame f{};
  QuantFrame plain{}, shaped{};
  NoiseShaping ns{};
  for (int b = 0; b < kBands; ++b)
    for (int c = 0; c < 2; ++c) {
      plain.res[c][b] = shaped.res[c][b] = 8 + (b % 8);  // unit gains: identical error terms
      // Order 3 makes the shaping path run in full, while its zero coefficients must add nothing
      // to any sample.
      ns.order[c][b] = 3;
      for (float& v : f.S[b][c]) v = dist(gen);
    }
  quantize_frame(31, f, kGains, nullptr, plain);
  quantize_frame(31, f, kGains, &ns, shaped);
  EXPECT_EQ(std::memcmp(plain.q, shaped.q, sizeof plain.q), 0);
}

}  // namespace
}  // namespace varq::enc

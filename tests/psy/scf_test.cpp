/*
 * Checks how subband peaks become scale-factor indices, how the three indices of a band merge, and
 * what normalisation does to samples, levels and clip counts. The table cases call the small
 * functions directly. The later tests fill the frame of an ScfRun, call run() and read the results
 * from the same object, since the samples are rewritten in place.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "encoder/psy/scale_factors.h"

namespace varq::enc {
namespace {

// Fills one third of band 0, channel 0 with a single peak of the given size.
void set_third(SubbandFrame& f, int third, float peak) {
  for (int k = 0; k < kThirdSamples; ++k) f.S[0][0][third * kThirdSamples + k] = 0;
  f.S[0][0][third * kThirdSamples + 5] = peak;
}

// Holds the input and output of one call. scf is both: its old contents are the previous indices,
// so they must be set before run().
struct ScfRun {
  SubbandFrame frame{};
  int scf[2][kBands][kThirds] = {};
  BandLevels levels{};
  ClipTally clips{};
  void run(ScaleFactorOptions opt) { compute_scale_factors(0, opt, frame, scf, levels, clips); }
};

TEST(ScfIndex, PeakMapsToIndexAtTheStatedBoundaries) {
  init_scalefactor_tables();
  const float full = std::pow(10.0f, 57.8945f / 12.6f);  // about 39337: index 0 starts here
  // The index is 57.8945 - 12.6 * log10(peak), rounded down: 30000 gives 1.48, so 1. Just above
  // full the value is about -0.005 and must become -1; cutting towards zero would give 0.
  struct Case {
    float peak;
    int index;
  } cases[] = {{full * 0.999f, 0}, {full * 1.001f, -1}, {30000.0f, 1}, {1.0f, 57}, {0.5f, 61}};
  for (const auto& c : cases) EXPECT_EQ(peak_to_index(c.peak), c.index) << c.peak;
}

TEST(ScfIndex, InverseTableIsLimitedToItsRange) {
  EXPECT_FLOAT_EQ(inverse_scalefactor(1), 1.0f);
  EXPECT_FLOAT_EQ(inverse_scalefactor(14), std::pow(10.0f, 13 / 12.6f));
  EXPECT_FLOAT_EQ(inverse_scalefactor(-40), inverse_scalefactor(kMinScfIndex));
  EXPECT_FLOAT_EQ(inverse_scalefactor(500), inverse_scalefactor(kMaxScfIndex));
}

TEST(ScfMerge, CostAndDistanceRules) {
  // A smaller index belongs to a larger peak, so a merge takes the smaller one. With -1 the
  // differences decide, such as d12 = in[2] - in[1]: {20, 21, 24} has 3 there and the last third
  // drops to 21.
  struct Case {
    int newcomb;
    std::array<int, 3> in, out;
  } cases[] = {
      {9, {20, 21, 22}, {20, 20, 20}},   // Dcost[1] + Dcost[2] = 7
      {9, {20, 25, 20}, {20, 25, 20}},   // Dcost[5] = 23 everywhere: no merge
      {9, {22, 20, 21}, {20, 20, 20}},   // the middle third leads
      {9, {30, 20, 20}, {30, 20, 20}},   // raising an index is never allowed
      {9, {20, 23, 40}, {20, 20, 40}},   // only the first pair fits
      {0, {20, 20, 21}, {20, 20, 21}},   // N = 0 merges only equal indices
      {-1, {20, 21, 24}, {20, 21, 21}},  // d12 = 3
      {-1, {20, 19, 30}, {19, 19, 30}},  // d01 = -1
      {-1, {20, 26, 22}, {20, 26, 20}},  // d12 = -4, d01 = 6, d02 = 2
      {-1, {20, 30, 19}, {19, 30, 19}},  // d02 = -1
      {-1, {10, 30, 50}, {10, 30, 50}},
  };
  for (const auto& c : cases) {
    std::array<int, 3> s = c.in;
    merge_scalefactors(s, c.newcomb);
    EXPECT_EQ(s, c.out) << c.newcomb << ": " << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(ScfMerge, MergedBandGetsTheStatedNoiseFactorAndNormalisation) {
  ScfRun r;
  // Peaks chosen so the indices come out as 20, 21, 22.
  const float p20 = std::pow(10.0f, (57.8945f - 20.5f) / 12.6f);
  // On the index scale the peaks lie at 20.5, 21.5 and 22.5, half a step from either edge, so
  // float rounding cannot change an index.
  set_third(r.frame, 0, p20);
  set_third(r.frame, 1, p20 / std::pow(10.0f, 1 / 12.6f));
  set_third(r.frame, 2, p20 / std::pow(10.0f, 2 / 12.6f));
  r.run({9, true});
  EXPECT_EQ(r.scf[0][0][0], 20);
  EXPECT_EQ(r.scf[0][0][1], 20);
  EXPECT_EQ(r.scf[0][0][2], 20);
  // One index step is 10^(2 / 12.6) in power. The outer thirds lie one step either side of the
  // middle, so 0.694, 1 and 1.441 average to about 1.045.
  const float expect = (std::pow(10.0f, -2 / 12.6f) + 1 + std::pow(10.0f, 2 / 12.6f)) / 3;
  EXPECT_NEAR(r.levels.noise_factor[0][0], expect, 1e-5);
  // Normalised by the common index; the unmerged first third lands in the top step.
  const float n0 = r.frame.S[0][0][5];
  EXPECT_GT(n0, 27294.0f);
  EXPECT_LE(n0, 32767.5f);
  EXPECT_NEAR(r.frame.S[0][0][12 + 5] * std::pow(10.0f, 1 / 12.6f), n0, 0.5f);
  EXPECT_NEAR(r.levels.energy[0][0][0], p20 * p20, p20 * p20 * 1e-6);
}

TEST(ScfRange, SilentThirdsOverloadAndClipping) {
  const float big = 42000.0f;  // above 39337: index -1
  struct Case {
    const char* name;
    bool xlevel;
    float peak;
    int previous;
    int index;
    int clips;
  } cases[] = {
      {"silent third keeps index", true, 0.0f, 37, 37, 0},
      {"silent third at run start", true, 0.0f, 0, 0, 0},
      {"tiny peak capped at 63", true, 1e-6f, 0, 63, 0},
      {"overload extends the range", true, big, 0, -1, 0},
      {"extended range limited at -6", true, 1e7f, 0, -6, 0},
      {"noxlevel clips instead", false, big, 0, 0, 1},
  };
  // Without the limits, 1e-6 would give index 133 and 1e7 would give -31.
  for (const auto& c : cases) {
    ScfRun r;
    for (int t = 0; t < 3; ++t) r.scf[0][0][t] = c.previous;
    for (int t = 0; t < 3; ++t) set_third(r.frame, t, c.peak);
    r.run({-1, c.xlevel});
    for (int t = 0; t < 3; ++t) EXPECT_EQ(r.scf[0][0][t], c.index) << c.name;
    EXPECT_EQ(r.clips.clip_count, 3 * c.clips) << c.name;  // one loud sample per third
    if (c.clips > 0) {
      // Index 0 scales 42000 by about 0.833 to 34985. The sample is cut to 32767, while the tally
      // keeps the value from before the cut.
      EXPECT_FLOAT_EQ(r.frame.S[0][0][5], 32767.0f) << c.name;
      EXPECT_NEAR(r.clips.peak, big * inverse_scalefactor(0), 1.0f) << c.name;
    }
  }
}

TEST(ScfRange, ClippingIsPerChannelAndKeepsSign) {
  ScfRun r;
  for (int k = 0; k < kBandSamples; ++k) {
    // Channel 0 scales to about 49980 at index 0 and clips throughout; 1000 gets index 20 and
    // reaches about 32200, just below the limit.
    r.frame.S[0][0][k] = (k % 2 ? -1 : 1) * 60000.0f;
    r.frame.S[0][1][k] = 1000.0f;
  }
  r.run({9, false});
  EXPECT_EQ(r.clips.clip_count, kBandSamples);
  EXPECT_FLOAT_EQ(r.frame.S[0][0][1], -32767.0f);
  EXPECT_FLOAT_EQ(r.frame.S[0][0][2], 32767.0f);
  EXPECT_LT(std::fabs(r.frame.S[0][1][0]), 32767.0f);
}

}  // namespace
}  // namespace varq::enc

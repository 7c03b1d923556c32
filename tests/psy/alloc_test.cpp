/*
 * Checks how the encoder chooses a resolution for each band from its signal-to-mask ratio, and the
 * steps around that choice. The first tests call the SMR floor and the noise parameters directly
 * with worked values. The rest go through AllocRun, which computes scale factors first and
 * allocates afterwards, since the allocation works on the normalised samples and may scale them
 * again. Resolution 0 means not coded and -1 noise substitution; from 1 to 14, noise-to-signal
 * times SMR has to stay at or below 1.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "encoder/psy/allocation.h"
#include "encoder/settings.h"

namespace varq::enc {
namespace {

TEST(AllocMinSmr, BandsRiseToTheFloorBelowTheHighestBandThatReachesIt) {
  SmrSet smr{};
  const std::vector<float> in = {0.5f, 3.0f, 0.1f, 100.0f, 2.0f, 0.0f, 5.0f, 0.0f};
  for (int row = 0; row < 4; ++row)
    for (size_t b = 0; b < in.size(); ++b) smr.smr[row][b] = in[b];
  smr.smr[0][20] = 7.0f;         // above max_band: ignored and untouched
  apply_min_smr(7, 10.0f, smr);  // floor 10 (5 for S)
  // The expected values fit one rule: a band rises to the floor or to the largest SMR above it,
  // whichever is smaller. Bands 0 to 2 lie below the 100 and get the full 10, bands 4 and 5 lie
  // below a 5 and get only 5, and band 7 has nothing above it. Row 3 has half the floor, so its
  // low bands stop at 5.
  const std::vector<float> lrm = {10, 10, 10, 100, 5, 5, 5, 0};
  const std::vector<float> s = {5, 5, 5, 100, 5, 5, 5, 0};
  for (size_t b = 0; b < in.size(); ++b) {
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(smr.smr[row][b], lrm[b], 1e-4) << row << b;
    EXPECT_NEAR(smr.smr[3][b], s[b], 1e-4) << b;
  }
  EXPECT_EQ(smr.smr[0][20], 7.0f);
}

TEST(AllocNoiseParams, RejectsUnevenThirdsAndSmoothsEvenOnes) {
  // Repeats the index formula so that the cases can be given as energies. An energy of 1e6 gives
  // 23.6 and so index 23; 1e-20 gives a value far above 63 and is clamped where it is compared.
  auto index_of = [](float e) {
    return static_cast<int>(
        std::floor(57.8945 - 12.6 * std::log10(std::sqrt(e / 12 * 4 / 1.2005080577484075))));
  };
  struct Case {
    float e0, e1, e2;
    bool accept;
    float s0, s1, s2;  // smoothed energies behind the indices
  } cases[] = {
      {1e6f, 1e6f, 1e6f, true, 1e6f, 1e6f, 1e6f},
      {1e6f, 0.4e6f, 1e6f, false, 0, 0, 0},                    // E1 < 0.5 E2
      {1e6f, 2.1e6f, 2.1e6f, false, 0, 0, 0},                  // E0 < 0.5 E1
      {1e6f, 1e6f, 0.2e6f, false, 0, 0, 0},                    // E2 < 0.25 E1
      {0.7e6f, 1e6f, 1e6f, true, 0.7e6f, 1e6f, 1e6f},          // E0 < 0.8 E1: E1, E2 averaged
      {1e6f, 1.1e6f, 1.3e6f, true, 1.05e6f, 1.05e6f, 1.3e6f},  // E0 < 0.8 E2 fails; E1 <= 0.8 E2
      {1e6f, 0.9e6f, 0.95e6f, true, 0.95e6f, 0.95e6f, 0.95e6f},
      {1e-20f, 1e-20f, 1e-20f, true, 1e-20f, 1e-20f, 1e-20f},  // capped at 63
  };
  for (const auto& c : cases) {
    // -9 is outside the valid 0 to 63, so it shows that a rejected band leaves the indices
    // untouched.
    std::array<int, 3> scf = {-9, -9, -9};
    EXPECT_EQ(noise_params(scf, c.e0, c.e1, c.e2), c.accept) << c.e0 << " " << c.e1;
    if (!c.accept) {
      EXPECT_EQ(scf, (std::array<int, 3>{-9, -9, -9}));
      continue;
    }
    const float s[3] = {c.s0, c.s1, c.s2};
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(scf[t], std::clamp(index_of(s[t]), 0, 63)) << c.e0 << " " << c.e1 << " " << t;
  }
}

// One channel's frame through scale factors and allocation.
struct AllocRun {
  // Only channel 0 is filled. Bands without an SMR of their own keep 0 and are therefore not
  // coded.
  SubbandFrame frame{};
  SubbandFrame normalised{};
  QuantFrame q{};
  BandLevels levels{};
  std::array<float, kBands> smr{};
  std::array<int, kBands> transient{};
  float pns = 0;

  void fill_noise(int band, float amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, amplitude);
    for (float& v : frame.S[band][0]) v = dist(gen);
  }
  void run(int max_band) {
    ClipTally clips;
    compute_scale_factors(max_band, {9, true}, frame, q.scf, levels, clips);
    // The copy has to be taken between the two steps: it keeps the samples as the search first saw
    // them, before any lowering of scale factors.
    normalised = frame;
    AllocationOptions opt{max_band, pns, QuantGains{kDefaultQuantGains}};
    allocate_bits(opt, 0, smr, levels, transient, frame, q);
  }
  // Gives noise-to-signal times SMR for the chosen resolution; up to 1 the noise is masked. The
  // resolution indexes the gain table, so callers must rule out -1 first.
  float achieved(int b) const {
    const int r = q.res[0][b];
    return noise_to_signal(frame.S[b][0], levels.noise_factor[0][b], r, transient[b] != 0,
                           kDefaultQuantGains[r]) *
           smr[b];
  }
};

TEST(AllocSearch, ResolutionFollowsTheSmr) {
  struct Case {
    const char* name;
    float smr;
    bool transient;
    int min_res, max_res;
  } cases[] = {
      {"SMR 1 is not coded", 1.0f, false, 0, 0},
      {"SMR below 1 is not coded", 0.3f, false, 0, 0},
      {"unreachable SMR takes 15", 1e30f, false, 15, 15},
      {"moderate SMR", 100.0f, false, 2, 6},
      {"high SMR", 1e7f, false, 8, 14},
      {"transient", 1e5f, true, 4, 12},
  };
  for (const auto& c : cases) {
    AllocRun r;
    r.fill_noise(1, 3000.0f, 1);
    r.smr[1] = c.smr;
    r.transient[1] = c.transient;
    r.run(1);
    EXPECT_GE(r.q.res[0][1], c.min_res) << c.name;
    EXPECT_LE(r.q.res[0][1], c.max_res) << c.name;
    // Resolution 15 is the end of the search and may miss the threshold, so only lower ones are
    // held to it.
    if (r.q.res[0][1] >= 1 && r.q.res[0][1] < 15) {
      EXPECT_LE(r.achieved(1), 1.0f) << c.name;
    }
    // One resolution less would not have met the threshold.
    const int lower = r.q.res[0][1] - 1;
    // Proves that the search stopped at the first resolution that fits. It measures the saved
    // copy, because the frame may since have been scaled to use up the remaining room.
    if (lower >= 1 && !c.transient) {
      EXPECT_GT(noise_to_signal(r.normalised.S[1][0], r.levels.noise_factor[0][1], lower, false,
                                kDefaultQuantGains[lower]) *
                    c.smr,
                1.0f)
          << c.name;
    }
  }
}

TEST(AllocSearch, ScaleFactorsAreLoweredOnlyWhileTheNoiseStillFits) {
  bool any_lowered = false;
  for (bool transient : {false, true}) {
    // Steps of 1.3 leave a different amount of room below the threshold each time, so some runs
    // can lower the scale factors and others cannot.
    for (float smr = 1.5f; smr < 3000.0f; smr *= 1.3f) {
      AllocRun r;
      r.fill_noise(0, 3000.0f, 2);
      r.smr[0] = smr;
      r.transient[0] = transient;
      r.run(0);
      const int res = r.q.res[0][0];
      if (res < 1 || res > 7) continue;
      AllocRun ref;  // the same band through the scale factors only
      // The same seed gives the same samples, so any difference between the two runs comes from
      // the allocation.
      ref.fill_noise(0, 3000.0f, 2);
      ClipTally clips;
      compute_scale_factors(0, {9, true}, ref.frame, ref.q.scf, ref.levels, clips);
      const int* s = r.q.scf[0][0];
      const int lowered = ref.q.scf[0][0][0] - s[0];
      // All three thirds must move by the same number of steps, as one factor scales the whole
      // band.
      for (int t = 1; t < 3; ++t) ASSERT_EQ(ref.q.scf[0][0][t] - s[t], lowered);
      if (transient) {
        EXPECT_EQ(lowered, 0) << smr;
        continue;
      }
      // Each step multiplies the samples by 0.8329807, so two steps leave about 0.694 of them.
      any_lowered |= lowered > 0;
      // The samples follow the indices, and one more step would break the threshold.
      EXPECT_NEAR(r.frame.S[0][0][0], ref.frame.S[0][0][0] * std::pow(0.8329807f, lowered),
                  std::fabs(ref.frame.S[0][0][0]) * 1e-4f);
      EXPECT_LE(r.achieved(0), 1.0f) << smr;
      // Tries one step more than the allocation took; the product must then exceed 1, or the
      // search gave up too early.
      std::array<float, kBandSamples> next;
      for (int k = 0; k < kBandSamples; ++k) next[k] = r.frame.S[0][0][k] * 0.8329807f;
      EXPECT_GT(
          noise_to_signal(next, r.levels.noise_factor[0][0], res, false, kDefaultQuantGains[res]) *
              smr,
          1.0f)
          << smr;
    }
  }
  // Without this the test would also pass if no scale factor were ever lowered.
  EXPECT_TRUE(any_lowered);
}

TEST(AllocNoiseSubstitution, NeverInBandZeroAndOnlyBehindCheapBands) {
  struct Case {
    const char* name;
    float smr0, smr1, pns;
    int band0_min, band0_max;
    bool band1_noise;
  } cases[] = {
      {"band 1 behind an empty band 0", 0.5f, 1.5f, 2.0f, 0, 0, true},
      {"band 1 behind a costly band 0", 1e6f, 1.5f, 2.0f, 3, 15, false},
      {"SMR at the limit b * PNS", 0.5f, 2.0f, 2.0f, 0, 0, false},
      {"SMR below 1", 0.5f, 0.9f, 2.0f, 0, 0, false},
      {"PNS 0 never substitutes", 0.5f, 1.5f, 0.0f, 0, 0, false},
      {"band 0 is coded, never substituted", 1.5f, 0.5f, 100.0f, 1, 15, false},
  };
  for (const auto& c : cases) {
    AllocRun r;
    r.pns = c.pns;
    // Each third of 12 samples holds six of either value, so the energies are equal and
    // noise_params cannot be the reason for a refusal.
    for (int b = 0; b < 2; ++b)  // even energy in every third
      for (int k = 0; k < kBandSamples; ++k) r.frame.S[b][0][k] = (k % 2 ? 3000.0f : -2500.0f);
    r.smr[0] = c.smr0;
    r.smr[1] = c.smr1;
    r.run(1);
    EXPECT_GE(r.q.res[0][0], c.band0_min) << c.name;
    EXPECT_LE(r.q.res[0][0], c.band0_max) << c.name;
    // The limit is the band number times PNS: for band 1 at 2.0, an SMR of 1.5 passes and 2.0 does
    // not. For band 0 it is 0 whatever PNS is, so it can never be substituted.
    EXPECT_EQ(r.q.res[0][1] == -1, c.band1_noise) << c.name;
  }
}

}  // namespace
}  // namespace varq::enc

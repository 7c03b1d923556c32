/*
 * Checks the per-partition M/S threshold step and the per-band choice between L/R and M/S coding
 * against values worked out by hand. The threshold tests fill a Partitions object with flat
 * energies, call run() and read single partitions of thr_m and thr_s, since uniform input leaves
 * only the partition's index and width to make a difference. The choice test fills the
 * signal-to-mask ratios and subband samples itself and looks at flags, ratios and samples after
 * the call, because choose_mid_side() changes them in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "encoder/psy/mid_side.h"

namespace varq::enc {
namespace {

// The same energies and thresholds in every partition.
struct Partitions {
  // The constructor sets the six inputs but not thr_m and thr_s, so those two may be read only
  // after run().
  PartitionArray el, er, em, es, nbl, nbr, thr_m, thr_s;
  Partitions(float l, float r, float m, float s, float tl, float tr) {
    el.fill(l), er.fill(r), em.fill(m), es.fill(s), nbl.fill(tl), nbr.fill(tr);
  }
  void run(int ms) { ms_thresholds(ms, el, er, em, es, nbl, nbr, thr_m, thr_s); }
};

// Stands for a threshold that has been switched off; it is compared exactly, so it must equal the
// value the code under test writes.
constexpr float kOff = 1e18f;

TEST(MsThresholds, EveryModeAtOnePartition) {
  // L/R within 6 dB, S much weaker than M; base = min(2, 3) * 85 / 100 = 1.7.
  const float base = 1.7f;
  // From mode 10 to 13 the weight of the base halves from 0.5 to 0.0625, and mode 15 drops the
  // base. Mode 10 gives S 0.5 * 1.7 + 0.5 * 0.7079 = 1.204. At partition 11 the second term is
  // halved for the width of 2, while the base stays whole.
  struct Case {
    int ms;
    float m1, s1;  // partition 1 (width 1)
    float s11;     // S at partition 11 (width 2)
  } cases[] = {
      {3, base, kOff, kOff},
      {4, base, kOff, kOff},
      {5, base, 2 * base, 2 * base},
      {6, base, base, base},
      {10, base, 0.5f * base + 0.5f * 0.70794576f, 0.5f * base + 0.5f * 0.35397288f},
      {11, base, 0.25f * base + 0.75f * 0.63095737f, 0.25f * base + 0.75f * 0.31547868f},
      {12, base, 0.125f * base + 0.875f * 0.56234133f, 0.125f * base + 0.875f * 0.28117067f},
      {13, base, 0.0625f * base + 0.9375f * 0.5011872f, 0.0625f * base + 0.9375f * 0.2505936f},
      {15, base, 0.5011872f, 0.2505936f},
      {22, base, 0.025f * 85, 0.025f * 85 * 0.5f},  // the floor at 2.5 % of M wins
  };
  for (const auto& c : cases) {
    Partitions p(100, 80, 85, 1, 2, 3);
    p.run(c.ms);
    EXPECT_FLOAT_EQ(p.thr_m[1], c.m1) << c.ms;
    EXPECT_FLOAT_EQ(p.thr_s[1], c.s1) << c.ms;
    EXPECT_FLOAT_EQ(p.thr_s[11], c.s11) << c.ms;
    if (c.ms == 3 || c.ms == 4) {
      EXPECT_FLOAT_EQ(p.thr_m[0], base) << c.ms;  // partition 0 keeps the base
      EXPECT_FLOAT_EQ(p.thr_s[0], base) << c.ms;
    }
  }
}

TEST(MsThresholds, ConditionsOfTheModes) {
  // L, R, M, S are energies, so 100 against 20 is a ratio of 5, or 7 dB, and fails the 6 dB
  // condition. In the first case L/R differ by a factor of 10 and M/S by 1.2; in the second both
  // pairs differ by 4, which shows that a tie clears the band too.
  struct Case {
    const char* name;
    int ms;
    float l, r, m, s;
    bool m_off, s_off;
    bool unchanged;  // both at the base
    bool cleared;    // both 0: M/S must lose the band
  } cases[] = {
      {"3: L/R more unbalanced clears both", 3, 100, 10, 30, 25, false, false, false, true},
      {"3: equally unbalanced pairs clear both", 3, 100, 25, 25, 100, false, false, false, true},
      {"4: L/R more unbalanced keeps both", 4, 100, 10, 30, 25, false, false, true, false},
      {"3: M weaker is switched off", 3, 100, 80, 1, 85, true, false, false, false},
      {"enhanced: L/R apart by more than 6 dB", 11, 100, 20, 50, 1, false, false, true, false},
      {"enhanced: equal M and S", 11, 100, 80, 40, 40, false, false, true, false},
      {"enhanced: candidate above the threshold", 11, 100, 80, 85, 10, false, false, true, false},
  };
  for (const auto& c : cases) {
    Partitions p(c.l, c.r, c.m, c.s, 2, 3);
    p.run(c.ms);
    // The factor 2 is min(2, 3) of the thresholds passed above; for energies 100, 10, 30, 25 the
    // base is 2 * 30 / 100 = 0.6.
    const float base = 2 * std::max(c.m, c.s) / std::max(c.l, c.r);
    EXPECT_EQ(p.thr_m[5] == kOff, c.m_off) << c.name;
    EXPECT_EQ(p.thr_s[5] == kOff, c.s_off) << c.name;
    EXPECT_EQ(p.thr_m[5] == 0 && p.thr_s[5] == 0, c.cleared) << c.name;
    if (c.unchanged) {
      EXPECT_FLOAT_EQ(p.thr_m[5], base) << c.name;
      EXPECT_FLOAT_EQ(p.thr_s[5], base) << c.name;
    }
  }
}

TEST(MsThresholds, SilentPartitionsGiveFiniteThresholds) {
  for (int ms : {3, 4, 5, 6, 10, 15, 22}) {
    // Zero energies turn a ratio such as max(M, S) / max(L, R) into 0 / 0, and a NaN here would
    // spread into later comparisons.
    Partitions p(0, 0, 0, 0, 2, 3);
    p.run(ms);
    for (int i = 0; i < kPartitions; ++i) {
      ASSERT_FALSE(std::isnan(p.thr_m[i])) << ms;
      ASSERT_FALSE(std::isnan(p.thr_s[i])) << ms;
    }
  }
}

TEST(MsThresholds, UnknownModeReportsEveryPartitionAndActsAsModeTen) {
  for (int ms : {2, 7, 14, 23, -1}) {
    Partitions unknown(100, 80, 85, 1, 2, 3), ten(100, 80, 85, 1, 2, 3);
    testing::internal::CaptureStderr();
    unknown.run(ms);
    const std::string err = testing::internal::GetCapturedStderr();
    ten.run(10);
    EXPECT_EQ(unknown.thr_m, ten.thr_m) << ms;
    EXPECT_EQ(unknown.thr_s, ten.thr_s) << ms;
    std::string expect;
    // The message is expected once per partition, not once per call, and with a carriage return
    // before the line feed.
    for (int i = 0; i < kPartitions; ++i) expect += "Unknown stereo mode\r\n";
    EXPECT_EQ(err, expect) << ms;
  }
}

TEST(MsChoice, ProductsDecideAndMidSideConvertsInPlace) {
  // The smaller product wins, with factors below 1 raised to 1. Mono gives 40 * 40 = 1600 against
  // 40 * 1 = 40. In the third case the raw products 0.5 and 0.18 would favour M/S, but raised they
  // tie at 1 and L/R stays.
  struct Case {
    const char* name;
    float l, r, m, s;
    bool ms;
  } cases[] = {
      {"mono: side below 1", 40, 40, 40, 0.01f, true},
      {"equal products keep L/R", 4, 5, 5, 4, false},
      {"all at most 1 keeps L/R", 0.5f, 1, 0.2f, 0.9f, false},
      {"L/R cheaper", 2, 3, 10, 10, false},
  };
  for (const auto& c : cases) {
    SmrSet smr{};
    SubbandFrame f{};
    std::array<uint8_t, kBands> flags{};
    flags[9] = 1;  // above max_band: left alone
    for (int b = 0; b < kBands; ++b) {
      smr.smr[0][b] = c.l, smr.smr[1][b] = c.r, smr.smr[2][b] = c.m, smr.smr[3][b] = c.s;
      for (int k = 0; k < kBandSamples; ++k) f.S[b][0][k] = 100.0f + k, f.S[b][1][k] = 60.0f;
    }
    choose_mid_side(7, flags, smr, f);
    for (int b = 0; b <= 7; ++b) {
      ASSERT_EQ(flags[b], c.ms ? 1 : 0) << c.name;
      // Sample 3 holds 103 and 60, so M = (103 + 60) / 2 = 81.5 and S = (103 - 60) / 2 = 21.5.
      EXPECT_FLOAT_EQ(f.S[b][0][3], c.ms ? 81.5f : 103.0f) << c.name;
      EXPECT_FLOAT_EQ(f.S[b][1][3], c.ms ? 21.5f : 60.0f) << c.name;
      EXPECT_EQ(smr.smr[0][b], c.ms ? c.m : c.l) << c.name;
      EXPECT_EQ(smr.smr[1][b], c.ms ? c.s : c.r) << c.name;
    }
    EXPECT_EQ(flags[9], 1);
    // Band 9 has its flag set yet keeps its L/R sample, so conversion must stop at max_band and
    // not follow old flags.
    EXPECT_FLOAT_EQ(f.S[9][0][3], 103.0f);
  }
}

}  // namespace
}  // namespace varq::enc

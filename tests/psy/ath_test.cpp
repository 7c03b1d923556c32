/*
 * Checks the tables that are set up once before encoding: band limit, threshold in quiet, masking
 * offsets and spreading matrix. Expected values come from formulas restated here or from tabulated
 * decibel figures, while the tables hold linear powers, so most comparisons go through 10 * log10.
 * Settings must be filled in before init_psychoacoustics, which derives the tables from them and
 * also writes max_band back.
 */
#include "encoder/psy/ath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "encoder/settings.h"

namespace varq::enc {
namespace {

// A band is rate / 64 Hz wide and the quotient is rounded down, then held within 1 to 31. At 44100
// Hz the width is 689.0625 Hz, so 19980 gives 28.996 and band 28, 20671.875 gives exactly 30, and
// 600 gives 0, which is raised to 1.
TEST(ModelSetUp, MaxBandFromBandwidth) {
  struct Case {
    float bw, rate;
    int want;
  };
  const Case cases[] = {
      {19980, 44100, 28}, {22050, 44100, 31}, {30000, 44100, 31}, {0, 44100, 1},
      {0, 0, 1},          {16000, 48000, 21}, {600, 44100, 1},    {20671.875f, 44100, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compute_max_band(c.bw, c.rate), c.want) << c.bw << "@" << c.rate;

  EncoderSettings s;
  s.sample_rate = 44100;
  auto tables = std::make_unique<PsyTables>();
  init_psychoacoustics(*tables, s);
  EXPECT_EQ(s.max_band, 28);
}

TEST(ModelSetUp, TabulatedCurveInterpolatesAndClamps) {
  struct Case {
    double f, db;
  };
  // f = 10 * 10^(i / 40) Hz sits on table entry i.
  const Case cases[] = {{5, 96.69},
                        {10, 96.69},
                        {100, 26.58},
                        {1000, 3.12},
                        {10 * std::pow(10.0, 80.5 / 40), (3.12 + 3.01) / 2},
                        {29853, 99.99},
                        {40000, 99.99}};
  for (const Case& c : cases) EXPECT_NEAR(ath_table_db(c.f), c.db, 1e-6) << c.f;
  // At 4.8 kHz the tabulated curve and model 1 lie about 0.06 dB apart, and this is the frequency
  // above which model 4 averages them.
  EXPECT_NEAR(ath_table_db(4800), -2.80, 0.01);
  EXPECT_NEAR(ath_model_db(1, 4800, 76), -2.74, 0.01);
}

// The three curves take F in kHz and return dB. They are written out again here so that the
// encoder's formulas are compared with a separate copy.
double model0(double F) {
  return 3.64 * std::pow(F, -0.8) - 6.5 * std::exp(-0.6 * std::pow(F - 3.3, 2)) +
         1e-3 * std::pow(F, 4);
}
double model1(double F) {
  return 3 * std::pow(F, -0.8) - 5 * std::exp(-0.1 * std::pow(F - 3, 2)) +
         1.5022693846297e-6 * std::pow(F, 6) + 10 * std::exp(-std::pow(F - 0.1, 2));
}
double model2(double F) {
  return 9 * std::pow(F, -0.5) - 15 * std::exp(-0.1 * std::pow(F - 4, 2)) +
         0.0341796875 * std::pow(F, 2.5) + 15 * std::exp(-std::pow(F - 0.1, 2)) - 18;
}

TEST(ModelSetUp, ThresholdInQuietPerModel) {
  struct Case {
    // The hundreds select the curve and the last two digits tilt it, with 50 as neutral. The cases
    // 650 and -150 show that numbers without a curve of their own use model 1.
    int ltq, ltq_max, bin;
    double (*curve)(double);  // null: use the tabulated curve
    // Equals ltq_max - 18 for model 2: 76 gives 58 and 30 gives 12. It applies before the tilt,
    // whereas ltq_max itself applies after it.
    double cap;               // extra ceiling of model 2
  };
  const Case cases[] = {
      {50, 76, 10, model0, 1e9},   {50, 76, 300, model0, 1e9},   {150, 76, 2, model1, 1e9},
      {150, 76, 200, model1, 1e9}, {650, 76, 200, model1, 1e9},  {-150, 76, 200, model1, 1e9},
      {250, 76, 40, model2, 58},   {299, 76, 400, model2, 58},   {250, 30, 0, model2, 12},
      {550, 76, 300, model1, 1e9}, {350, 76, 300, nullptr, 1e9}, {550, 76, 50, nullptr, 1e9},
  };
  auto tables = std::make_unique<PsyTables>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ltq " << c.ltq << " bin " << c.bin);
    const float rate = 44100;
    init_threshold_in_quiet(*tables, rate, c.ltq, 0, c.ltq_max);
    const double F = (c.bin + 1) * rate / 1024 / 1000;
    double T = c.curve ? std::min(c.curve(F), c.cap) : ath_table_db(1000 * F);
    // The remainder keeps the sign of ltq in C++: -150 % 100 is -50, so the factor is -100 and the
    // threshold rises by 0.15 * F * F dB, about 11.2 dB at bin 200.
    T -= 0.0015 * (c.ltq % 100 - 50) * F * F;
    T = std::min(T, static_cast<double>(c.ltq_max));
    EXPECT_NEAR(10 * std::log10(tables->ath[c.bin]), T - 23, 0.01);
  }
  // Model 4 above 4.8 kHz averages the two curves.
  init_threshold_in_quiet(*tables, 44100, 450, 0, 76);
  // Bin 300 lies at about 12.96 kHz. The last two digits of 450 are 50, so no tilt term is needed
  // in the expected value.
  const double F = 301 * 44100.0 / 1024 / 1000;
  EXPECT_NEAR(10 * std::log10(tables->ath[300]), (ath_table_db(1000 * F) + model1(F)) / 2 - 23,
              0.01);
}

TEST(ModelSetUp, GainAndCeilingAreWholeDecibels) {
  auto base = std::make_unique<PsyTables>(), other = std::make_unique<PsyTables>();
  EncoderSettings s;
  s.sample_rate = 44100;
  init_psychoacoustics(*base, s);
  s.ltq_gain = 3.9f;
  init_psychoacoustics(*other, s);
  // The fraction of the gain is dropped: 3.9 acts as 3 dB, a power ratio of 10^0.3.
  for (int k : {0, 100, 400}) EXPECT_NEAR(other->ath[k] / base->ath[k], std::pow(10.0, 0.3), 1e-4);

  s.ltq_gain = 0;
  s.ltq_max = -0.5f;
  init_psychoacoustics(*other, s);
  // The ceiling of -0.5 dB is cut towards zero to 0, not down to -1, and the fixed 23 dB shift
  // then gives 10^-2.3. Rounding down would give 10^-2.4 and fail the check on bin 0.
  const float ceiling = std::pow(10.0f, -2.3f);
  for (int k = 0; k < kLongBins; ++k) ASSERT_LE(other->ath[k], ceiling * 1.0001f) << k;
  EXPECT_NEAR(other->ath[0], ceiling, 1e-6);
  for (int p = 0; p < kPartitions; ++p)
    EXPECT_NEAR(other->ath_part[p] * other->inv_ath[p], 1, 1e-6);
}

TEST(ModelSetUp, MinValBoostAndOffsets) {
  struct Case {
    int minval;
    float NMT, want;
  };
  // The wanted values equal NMT / 80, with setting 2 limited to 0.1: an NMT of 10 gives 0.125
  // under setting 3 but 0.1 under setting 2. Setting 1 gives no boost.
  const Case cases[] = {
      {3, 6.5f, 0.08125f}, {3, 10, 0.125f}, {2, 10, 0.1f}, {2, 6.5f, 0.08125f}, {1, 10, 0}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(minval_boost(c.minval, c.NMT), c.want);

  EncoderSettings s;
  s.sample_rate = 44100;
  s.minval = 3;
  auto tables = std::make_unique<PsyTables>();
  init_psychoacoustics(*tables, s);
  // Partition 0 sits on reference bin 0 (TMN + 120 c), the top partitions are noise-like.
  EXPECT_NEAR(-10 * std::log10(tables->minval_lin[0]), s.TMN + 120 * 0.08125, 1e-4);
  EXPECT_NEAR(-10 * std::log10(tables->minval_lin[14]), s.TMN, 1e-4);
  // Partition 15 is already a blend, three parts TMN to one part NMT, directly after the pure TMN
  // of partition 14.
  EXPECT_NEAR(-10 * std::log10(tables->minval_lin[15]), 0.75 * s.TMN + 0.25 * s.NMT, 1e-4);
  EXPECT_NEAR(-10 * std::log10(tables->minval_lin[56]), s.NMT, 1e-4);
  EXPECT_NEAR(-10 * std::log10(tables->masking.tonal_offset), s.TMN, 1e-4);
  // cb^a B is continuous with the two constant offsets at the limits.
  const MaskingConstants& m = tables->masking;
  EXPECT_NEAR(std::pow(MaskingConstants::kTonalLimit, m.exponent) * m.factor, m.tonal_offset,
              1e-3 * m.tonal_offset);
  EXPECT_NEAR(std::pow(MaskingConstants::kNoiseLimit, m.exponent) * m.factor, m.noise_offset,
              1e-3 * m.noise_offset);
}

TEST(ModelSetUp, SpreadingColumnsSumToOneAndReachUpwards) {
  auto tables = std::make_unique<PsyTables>();
  init_spreading(*tables, 44100);
  const auto& S = tables->spreading;
  for (int j = 0; j < kPartitions; ++j) {
    double total = 0;
    // The sum runs over the maskers i that reach partition j. A total of 1 means that equal energy
    // in all partitions is spread without changing its level.
    for (int i = 0; i < kPartitions; ++i) total += S[i][j];
    EXPECT_NEAR(total, 1.0, 1e-5) << j;
  }
  // Where the scale rises steeply (up to about 1.3 kHz), a masker below spreads further up
  // than one above spreads down.
  for (int j = 2; j <= 20; ++j) EXPECT_GT(S[j - 1][j], S[j + 1][j]) << j;
}

}  // namespace
}  // namespace varq::enc

/*
 * Recomputes the decoder's scaling constants from their formulas and compares them with the
 * library's values, mostly for exact equality after rounding to float. It covers the factor per
 * resolution, the scale factor table for several gains, and the intensity scale.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "format/frame_syntax.h"

namespace varq {
namespace {

TEST(Dequantization, FactorsPerResolution) {
  EXPECT_EQ(std::bit_cast<uint32_t>(dequant_factor(-1)), 0x42DE926Au);
  for (const int res : {-3, -2, -4, 18, 100}) EXPECT_EQ(dequant_factor(res), 0.0f) << res;
  for (int res = 0; res <= kMaxResolution; ++res) {
    const double d = kHalfRange[size_t(res)];
    EXPECT_EQ(dequant_factor(res), float(32768.0 / (d + 0.5))) << res;
    // The largest level stays just below full scale.
    EXPECT_LT(d * dequant_factor(res), 32768.0);
    if (res > 0) {
      // The bound is tight for a half range of 1: 32768 / 1.5 gives 21845.33.
      EXPECT_GT(d * dequant_factor(res), 21845.0);
    }
  }
  EXPECT_EQ(dequant_factor(0), 65536.0f);
}

TEST(Dequantization, ScaleFactorsAreARunningProduct) {
  for (const long double gain : {1.0L, 0.5L, 1.7L}) {
    ScaleFactorTable table;
    build_scale_factor_table(gain, table);
    // Seven steps of 5/63 in the exponent lead from here down to 1, the gain itself. Multiplying
    // in long double and rounding only for the comparison matters, since the match must be exact.
    long double expect = gain * std::pow(10.0L, 35.0L / 63.0L);
    for (int i = kMinScfIndex; i <= kMaxScfIndex; ++i) {
      ASSERT_EQ(table[i], float(expect)) << i;
      expect *= std::pow(10.0L, -5.0L / 63.0L);
    }
    // Index 1 is unity; one step is 100/63 dB.
    EXPECT_NEAR(table[1], float(gain), 1e-6 * double(gain));
    EXPECT_NEAR(20 * std::log10(double(table[0]) / double(table[1])), 100.0 / 63.0, 1e-5);
    // Damaged indices are clamped, never read outside the table.
    EXPECT_EQ(table[-100], table[kMinScfIndex]);
    EXPECT_EQ(table[1000], table[kMaxScfIndex]);
  }
}

TEST(Dequantization, IntensityScaleIsTheFourthRootOfOneHalf) {
  EXPECT_EQ(std::bit_cast<float>(kIntensityScaleBits), float(std::pow(2.0, -0.25)));
}

}  // namespace
}  // namespace varq

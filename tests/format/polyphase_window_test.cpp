/*
 * Checks the 512-tap window in its two forms, decimal and integer, against sample values, each
 * other and the expected symmetry.
 */
#include "format/polyphase_window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varq {
namespace {

TEST(PolyphaseWindow, CheckValues) {
  EXPECT_DOUBLE_EQ(kAnalysisWindow[1], -0.000000477);
  EXPECT_DOUBLE_EQ(kAnalysisWindow[64], 0.000101566);
  EXPECT_DOUBLE_EQ(kAnalysisWindow[256], 0.035780907);
  EXPECT_DOUBLE_EQ(kAnalysisWindow[511], 0.000000477);
}

TEST(PolyphaseWindow, IntegerTapsMatchPrintedDecimals) {
  for (int i = 0; i < kWindowTaps; ++i)
    EXPECT_NEAR(kPolyphaseWindowInt[i] / 2097152.0, kAnalysisWindow[i], 5e-10) << "tap " << i;
}

TEST(PolyphaseWindow, Symmetry) {
  for (int i = 1; i < 256; ++i) {
    bool even = i == 64 || i == 128 || i == 192;
    // Mirrored taps change sign, as taps 1 and 511 do, except at multiples of 64.
    EXPECT_EQ(kPolyphaseWindowInt[512 - i], even ? kPolyphaseWindowInt[i] : -kPolyphaseWindowInt[i])
        << "tap " << i;
  }
}

}  // namespace
}  // namespace varq

#include "quality/ear_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varq::quality {
namespace {

TEST(QualityBands, SpanEightyHertzToEighteenKilohertzInQuarterBarks) {
  const Bands& b = bands();
  // First and last rows of the published band table.
  EXPECT_NEAR(b.lower[0], 80.000, 0.001);
  EXPECT_NEAR(b.centre[0], 91.708, 0.001);
  EXPECT_NEAR(b.upper[0], 103.445, 0.001);
  EXPECT_NEAR(b.upper[kBands - 1], 18000.0, 1e-6);
  auto bark = [](double f) { return 7.0 * std::asinh(f / 650.0); };
  for (int i = 0; i < kBands; ++i) {
    if (i > 0) {
      EXPECT_DOUBLE_EQ(b.lower[i], b.upper[i - 1]) << "band " << i;
    }
    EXPECT_LT(b.lower[i], b.centre[i]);
    EXPECT_LT(b.centre[i], b.upper[i]);
    // Only the last band is cut short by the upper limit.
    if (i < kBands - 1) {
      EXPECT_NEAR(bark(b.upper[i]) - bark(b.lower[i]), 0.25, 1e-9) << i;
    }
  }
}

TEST(QualityBands, GroupingKeepsThePowerBetweenTheLimits) {
  // White power: each band gets its width in bins, the whole its width from 80 Hz to 18 kHz.
  BinArray flat;
  flat.fill(1.0);
  BandArray grouped;
  group_bands(flat, grouped);
  const Bands& b = bands();
  const double bin = kRate / kFrameSize;
  double total = 0;
  for (int i = 0; i < kBands; ++i) {
    EXPECT_NEAR(grouped[i], (b.upper[i] - b.lower[i]) / bin, 1e-9) << "band " << i;
    total += grouped[i];
  }
  EXPECT_NEAR(total, (18000.0 - 80.0) / bin, 1e-6);
  // A single bin lands in the band that holds its frequency, nowhere else.
  BinArray one{};
  one[427] = 1.0;  // 10008 Hz
  group_bands(one, grouped);
  for (int i = 0; i < kBands; ++i) {
    const bool holds = b.lower[i] <= 427 * bin && 427 * bin < b.upper[i];
    if (holds) {
      EXPECT_GT(grouped[i], 0.3) << i;
    }
    if (b.upper[i] < 426.5 * bin || b.lower[i] > 427.5 * bin) {
      EXPECT_EQ(grouped[i], 1e-12) << i;
    }
  }
}

TEST(QualitySpreading, KeepsAFlatPatternAndSpreadsUpwardsMoreAtLowLevels) {
  BandArray flat, spread;
  flat.fill(1.0);
  spread_bands(flat, spread);
  for (int i = 0; i < kBands; ++i) EXPECT_NEAR(spread[i], 1.0, 1e-9) << i;
  // One loud band: the skirt above it falls less steeply than below, and louder lifts it.
  auto skirt = [](double level, int offset) {
    BandArray p, out;
    p.fill(1e-12);
    p[50] = level;
    spread_bands(p, out);
    return 10 * std::log10(out[50 + offset] / out[50]);
  };
  EXPECT_GT(skirt(1e6, 8), skirt(1e6, -8));
  EXPECT_GT(skirt(1e8, 8), skirt(1e4, 8) + 3);
}

TEST(QualityLevel, FullScaleSineAtOneKilohertzReachesNinetyTwoDecibels) {
  const EarTables& t = ear_tables();
  // The level scale turns the largest bin of a full-scale sine into 92 dB.
  EXPECT_GT(t.level_scale, 0);
  EXPECT_NEAR(20 * std::log10(t.level_scale * 0.5 * 0.5 * std::sqrt(8.0 / 3.0)), 92 + 1.4, 0.2);
}

}  // namespace
}  // namespace varq::quality

#include "decoder/gain_control.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varq::dec {
namespace {

TEST(GainControl, ChoiceOfGainPeakAndDamping) {
  struct Case {
    const char* what;
    StoredLevels levels;
    GainSettings settings;
    const char* text;
    double overall;
  };
  const StoredLevels loud{-600, 300, 39999, 20000, true};
  const Case cases[] = {
      {"no gain, no prevention", loud, {0, false, 1.0f}, "\n\n", 1.0},
      {"title gain", loud, {2, false, 1.0f}, ", Gain 0.5012\n\n", std::pow(10.0, -0.3)},
      {"album gain", loud, {3, false, 1.0f}, ", Gain 1.4125\n\n", std::pow(10.0, 0.15)},
      {"negative mode is title",
       loud,
       {-1, false, 1.0f},
       ", Gain 0.5012\n\n",
       std::pow(10.0, -0.3)},
      {"mode above 3 is title", loud, {9, false, 1.0f}, ", Gain 0.5012\n\n", std::pow(10.0, -0.3)},
      {"title peak damps", loud, {0, true, 1.0f}, ", ClipDamp .8192\n\n", 32767.0 / 40000},
      {"album peak fits", loud, {1, true, 1.0f}, ", ClipDamp 1\n\n", 1.0},
      {"no peak at all", {0, 0, 0, 0, false}, {0, true, 1.0f}, ", ClipDamp 1 ???\n\n", 1.0},
      {"estimated peak", {0, 0, 23599, 23599, false}, {0, true, 1.0f}, ", ClipDamp 1?\n\n", 1.0},
      {"scale 0.5 with damping", loud, {0, true, 2.0f}, ", ClipDamp .4096\n\n", 32767.0 / 40000},
  };
  for (const Case& c : cases) {
    const GainDecision d = decide_gain(c.levels, c.settings);
    EXPECT_EQ(d.text, c.text) << c.what;
    EXPECT_NEAR(d.overall, c.overall, 1e-6) << c.what;
  }
}

TEST(GainControl, OverdriveReportAndReset) {
  Overdrive od{1, 40000};
  EXPECT_EQ(overdrive_report(od),
            "\n    1 Overdrive, maximum level 40000, rerun with --scale 0.81915\n");
  EXPECT_EQ(od.count, 0u);
  EXPECT_EQ(overdrive_report(od), "");
  Overdrive many{12, 65535};
  EXPECT_EQ(overdrive_report(many),
            "\n   12 Overdrives, maximum level 65535, rerun with --scale 0.49998\n");
}

}  // namespace
}  // namespace varq::dec

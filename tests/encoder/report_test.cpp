#include "encoder/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "encoder/fade.h"

namespace varq::enc {
namespace {

TEST(PlayTime, ShownFromTheSecondCharacter) {
  struct Case {
    double seconds;
    const char* shown;  // the visible "%10.10s" field
  };
  const Case cases[] = {
      {303.21, "    5:03.2"}, {0, "    0:00.0"},    {59.999, "    0:59.9"},
      {600, "   10:00.0"},    {3600, " 1:00:00.0"}, {36000 + 61, "10:01:01.0"},
      {360000, ""},
  };
  for (const Case& c : cases) {
    const std::string text = format_play_time(c.seconds * 44100, 44100);
    ASSERT_EQ(text.size(), 12u) << c.seconds;
    char shown[16];
    std::snprintf(shown, sizeof shown, "%10.10s", text.c_str() + 1);
    EXPECT_EQ(std::string(shown), std::string(10 - std::string(c.shown).size(), ' ') + c.shown)
        << c.seconds;
  }
}

TEST(SummaryNames, TablesAndOutOfRange) {
  EXPECT_STREQ(profile_name(10), "Standard");
  EXPECT_STREQ(profile_name(6), "below Telephone");
  EXPECT_STREQ(profile_name(15), "above BrainDead");
  EXPECT_STREQ(profile_name(16), "???");
  EXPECT_STREQ(stereo_mode_name(22), "???");
  EXPECT_STREQ(stereo_mode_name(-1), "???");
  EXPECT_STREQ(ltq_model_name(550), "min(Berin,Aldo)");
  EXPECT_STREQ(ltq_model_name(699), "???");
  EXPECT_STREQ(ltq_model_name(-5), "???");
}

TEST(FadeCurve, FromMinusHundredDecibelsToFullLevel) {
  const float k = fade_offset(1.0f);
  EXPECT_NEAR(k, 0.0407906, 1e-7);
  EXPECT_NEAR(fade_gain(0, 1.0f, k), 1e-5, 1e-10);
  EXPECT_EQ(fade_gain(1, 1.0f, k), 1.0f);
  EXPECT_EQ(fade_gain(2, 1.0f, k), 1.0f);
  EXPECT_EQ(fade_gain(-1, 1.0f, k), 0.0f);
  EXPECT_LT(fade_gain(-0.01, 1.0f, k), 1e-5f);
  float previous = 0;
  for (int i = 0; i <= 100; ++i) {
    const float g = fade_gain(i / 100.0, 1.0f, k);
    EXPECT_GE(g, previous) << i;
    previous = g;
  }
  for (float shape : {0.001f, 0.5f, 4.0f, 1000.0f})
    EXPECT_NEAR(fade_gain(0, shape, fade_offset(shape)), 1e-5, 1e-9) << shape;
  EXPECT_LT(fade_gain(0.5, 4.0f, fade_offset(4.0f)), fade_gain(0.5, 1.0f, k));
}

}  // namespace
}  // namespace varq::enc

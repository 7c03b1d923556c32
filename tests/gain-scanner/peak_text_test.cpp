// Peak texts of the report and the headroom suggestion.
#include "gain-scanner/peak_text.h"

#include <gtest/gtest.h>

#include <string>

namespace varq::gain {
namespace {

TEST(FormatPeak, SampleAndDecibelTexts) {
  struct Case {
    bool db;
    double x;
    const char* text;
  };
  // Sample texts are cut, negative values become 0, and huge ones stop at 4294967295 even though
  // that is wider than the column. Decibel texts keep three digits, hence -10.0 but -9.98. At
  // exactly -60 dB, 32.767, the text is blank; 32.8 lies just above and prints.
  const Case cases[] = {
      {false, 0.0, "    0"},       {false, 32767.0, "32767"}, {false, 13818.7, "13818"},
      {false, 1e30, "4294967295"}, {false, -5.0, "    0"},    {true, 0.0, "     "},
      {true, 32767.0, "+0.00"},    {true, 1000.0, "-30.3"},   {true, 65534.0, "+6.02"},
      {true, 32.767, "     "},     {true, 32.8, "-60.0"},     {true, 10362.0, "-10.0"},
      {true, 10386.0, "-9.98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    PeakFormatter f;
    f.db_display = c.db;
    EXPECT_STREQ(format_peak(f, c.x), c.text);
  }
}

TEST(FormatPeak, EightTextsStayValidTogether) {
  PeakFormatter f;
  const char* texts[8];
  for (int i = 0; i < 8; ++i) texts[i] = format_peak(f, 1000.0 + i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(texts[i]), " " + std::to_string(1000 + i));
  // This compares pointers, not texts: the ninth call reuses the first buffer, so a text lasts
  // only until eight more calls.
  EXPECT_EQ(format_peak(f, 1.0), texts[0]);
}

TEST(KSuggestion, HeadroomFollowsThePeak) {
  struct Case {
    double peak;
    int k;
  };
  // The values fit -14 minus the peak's level in decibels, rounded down: 16384 is at -6.02, giving
  // -7.98 and so -8. One step above 32767 already costs a whole unit.
  const Case cases[] = {{32767.0, -14},
                        {65534.0, -21},
                        {adjusted_peak(32767.0, -750), -7},
                        {16384.0, -8},
                        {32768.0, -15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    ASSERT_TRUE(k_suggestion(c.peak).has_value());
    EXPECT_EQ(*k_suggestion(c.peak), c.k);
  }
  EXPECT_FALSE(k_suggestion(0.0).has_value());
}

TEST(AdjustedPeak, GainInHundredthsOfADecibel) {
  EXPECT_NEAR(adjusted_peak(32767.0, -750), 13818.0, 0.5);
  EXPECT_DOUBLE_EQ(adjusted_peak(1000.0, 0), 1000.0);
  // 600 is 6 dB, a factor of 10^(6/20) or about 1.995.
  EXPECT_NEAR(adjusted_peak(1000.0, 600), 1995.26, 0.01);
}

}  // namespace
}  // namespace varq::gain

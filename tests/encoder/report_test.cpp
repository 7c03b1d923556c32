/*
 * Checks the texts the encoder shows a user, together with the gain curve of its fades. Play times
 * and names are compared as returned strings, while the progress display writes to standard error
 * and is caught in a file by CapturedStderr. The progress tests depend on processor time, because
 * show_progress holds back a call that comes too soon after the last one.
 */
#include "encoder/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "encoder/fade.h"
#include "support/test_support.h"

namespace varq::enc {
namespace {

// Tenths are cut off, not rounded: 59.999 s shows 0:59.9 and never 0:60.0. From 100 hours on
// (360000 s) the field is blank. The text has 12 characters, of which the second to the eleventh
// are shown.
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
    // The padding matters for the empty case, which must come out as ten spaces; the other
    // expected texts are ten characters long already.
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

// A level of -100 dB is a gain of 10^(-100/20) = 1e-5, reached at position 0. From position 1 on
// the gain is exactly 1, and far below 0 it is exactly 0. The offset belongs to one shape, so both
// have to be passed to fade_gain as a pair.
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
  // A larger shape keeps the middle of the fade quieter.
  EXPECT_LT(fade_gain(0.5, 4.0f, fade_offset(4.0f)), fade_gain(0.5, 1.0f, k));
}

// Standard error of this process, caught in a file while the fixture lives.
class CapturedStderr {
 public:
  CapturedStderr()
      : path_(varq::test::scratch_dir(
                  std::string("stderr_") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
              "/err.txt") {
    // Descriptor 2 has to be duplicated before dup2 replaces it, or release() would have nothing
    // to restore.
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Restores standard error also when a failed ASSERT leaves the test early.
  ~CapturedStderr() { release(); }
  std::string release() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      // Marks the descriptor as given back, so the destructor's second release() does not touch
      // descriptor 2 again.
      saved_ = -1;
    }
    const auto b = varq::test::read_file(path_);
    return std::string(b.begin(), b.end());
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// std::clock() counts processor time, which sleeping would not advance, so this spins for 2/100 of
// a second.
void burn_one_tick() {
  const std::clock_t start = std::clock();
  while (std::clock() - start < 2 * CLOCKS_PER_SEC / 100) {
  }
}

TEST(Progress, HeadingLineAndEmptyFinalEta) {
  EncoderSettings s;
  s.sample_rate = 44100;
  ProgressState p;
  CapturedStderr err;
  show_progress(p, s, 0, 441000, 200);
  show_progress(p, s, 1152, 441000, 5000);  // same tick as the start: nothing
  burn_one_tick();
  // 882000 bits over 441000 samples at 44100 Hz are 882000 bits in 10 s, hence 88.2 kbps and a
  // play time of 0:10.0.
  show_progress(p, s, 441000, 441000, 441000 * 2);
  const std::string text = err.release();
  const std::string heading =
      "    %|avg.bitrate| speed|play time (proc/tot)| CPU time (proc/tot)| ETA\r\n"
      "  -.-    -.- kbps  -.--x     -:--.-    -:--.-     -:--.-    -:--.-     -:--.-\r";
  // ASSERT, because the substr below would throw if the text were shorter than the heading.
  ASSERT_EQ(text.substr(0, heading.size()), heading);
  const std::string line = text.substr(heading.size());
  EXPECT_EQ(line.substr(0, 19), "\r100.0   88.2 kbps ") << line;
  EXPECT_NE(line.find("x     0:10.0    0:10.0 "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 11), std::string(10, ' ') + "\r");
}

// A negative update time silences even the first call, which otherwise prints the heading.
TEST(Progress, NegativeUpdateTimeDropsTheHeading) {
  EncoderSettings s;
  s.sample_rate = 44100;
  s.displayupdatetime = -1;
  ProgressState p;
  CapturedStderr err;
  show_progress(p, s, 0, 1000, 200);
  EXPECT_EQ(err.release(), "");
}

}  // namespace
}  // namespace varq::enc

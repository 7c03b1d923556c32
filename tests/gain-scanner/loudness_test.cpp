// The measuring engine: windows, histogram, percentile rule and the filter chain.
#include "gain-scanner/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

namespace varq::gain {
namespace {

// Values are rounded to whole numbers, as decoded 16-bit samples would be, though they are kept as
// float.
std::vector<float> sine(size_t n, double freq, double amplitude, double rate = 44100.0) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = float(std::nearbyint(amplitude * std::sin(2.0 * M_PI * freq * double(i) / rate)));
  return s;
}

// Tones with a slow beat and decaying noise bursts, loosely like a mixed recording.
std::vector<float> music_like(size_t n, uint32_t seed = 7) {
  std::vector<float> s(n);
  uint32_t state = seed;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / 44100.0;
    // The unsigned product wraps at 32 bits, which makes the noise the same on every run with the
    // same seed. The upper 24 bits are then scaled to -1 up to just under 1.
    state = state * 1664525u + 1013904223u;
    double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 2.0;
    // Starts at 1 every half second and has fallen to about 0.02 when the next burst begins.
    double burst = std::exp(-8.0 * std::fmod(t, 0.5));
    double v =
        3000.0 * std::sin(2 * M_PI * 220.0 * t) * (1.0 + 0.5 * std::sin(2 * M_PI * 0.7 * t)) +
        1500.0 * std::sin(2 * M_PI * 660.0 * t) + 800.0 * std::sin(2 * M_PI * 3300.0 * t) +
        4000.0 * burst * noise;
    s[i] = float(std::nearbyint(v));
  }
  return s;
}

// The start value 0u makes the sum 32 bits wide, so it does not wrap as a 16-bit bin would.
uint32_t total(const Histogram& h) {
  return std::accumulate(h.begin(), h.end(), 0u);
}

class LoudnessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(loudness_reset(m, 44100.0L)); }
  // Sends the same samples to both channels. The default block of 2205 is five whole windows at
  // 44.1 kHz; other sizes make windows close inside a block.
  void feed(const std::vector<float>& s, size_t block = 2205) {
    for (size_t at = 0; at < s.size(); at += block) {
      size_t n = std::min(block, s.size() - at);
      ASSERT_TRUE(loudness_feed(m, std::span(s.data() + at, n), std::span(s.data() + at, n), 2));
    }
  }
  // The owner must stay above the reference, because members are initialised in the order of
  // declaration.
  std::unique_ptr<LoudnessMeter> owner = std::make_unique<LoudnessMeter>();
  LoudnessMeter& m = *owner;
};

// One second makes 100 windows, all in bin 0. A bin is a hundredth of a decibel and the result is
// 65 minus the level, so bin 0 gives 65.
TEST_F(LoudnessTest, DigitalSilenceSitsAtTheReferenceLevel) {
  feed(std::vector<float>(44100, 0.0f));
  EXPECT_EQ(m.title[0], 100);
  EXPECT_FLOAT_EQ(loudness_title(m), 65.0f);
}

TEST_F(LoudnessTest, KiloHertzSineSettlesInItsBin) {
  feed(sine(441000, 1000.0, 10000.0));
  EXPECT_EQ(total(m.title), 1000u);
  auto peak = std::max_element(m.title.begin(), m.title.end()) - m.title.begin();
  // Bin 6868 stands for 68.68 dB, and 65 - 68.68 is the -3.68 expected below.
  EXPECT_EQ(peak, 6868);
  EXPECT_FLOAT_EQ(loudness_title(m), -3.68f);
}

TEST_F(LoudnessTest, WindowClosesAfterExactlyOneHundredthOfASecond) {
  feed(std::vector<float>(440, 1000.0f));
  EXPECT_EQ(total(m.title), 0u);
  // An empty histogram gives 0, which differs from the 65 of real silence.
  EXPECT_EQ(loudness_title(m), 0.0f);
  feed(std::vector<float>(441, 1000.0f));
  EXPECT_EQ(total(m.title), 1u);
}

// If the 440 samples were carried into the next title, one more would complete a window of 441 and
// the total would be 1.
TEST_F(LoudnessTest, UnfinishedWindowIsDroppedAtTheEndOfATitle) {
  feed(std::vector<float>(440, 1000.0f));
  (void)loudness_title(m);
  feed(std::vector<float>(1, 1000.0f));
  EXPECT_EQ(total(m.title), 0u);
}

TEST_F(LoudnessTest, BlockSizeDoesNotChangeTheHistogram) {
  const std::vector<float> signal = music_like(44100);
  feed(signal, 2205);
  const Histogram reference = m.title;
  ASSERT_GT(total(reference), 0u);
  for (size_t block : {7u, 1u}) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(loudness_reset(m, 44100.0L));
    // Reset keeps the smoothed level, so it is cleared by hand; otherwise the second run would
    // start from the end of the first and fill other bins. Blocks of 7 also make sure that windows
    // close across block borders.
    m.smoothed = 0.0f;
    feed(signal, block);
    EXPECT_EQ(m.title, reference);
  }
}

TEST_F(LoudnessTest, MonoFeedMatchesTheSameSignalOnBothChannels) {
  const std::vector<float> signal = music_like(8820);
  feed(signal);
  const Histogram stereo = m.title;
  ASSERT_TRUE(loudness_reset(m, 44100.0L));
  m.smoothed = 0.0f;
  // With one channel the second span may be empty.
  ASSERT_TRUE(loudness_feed(m, signal, {}, 1));
  EXPECT_EQ(m.title, stereo);
}

TEST_F(LoudnessTest, OnlyOneOrTwoChannelsAreAccepted) {
  const std::vector<float> signal(882, 1000.0f);
  for (int channels : {0, 3, -1}) EXPECT_FALSE(loudness_feed(m, signal, signal, channels));
  EXPECT_EQ(total(m.title), 0u);
  EXPECT_EQ(m.window_count, 0u);
}

// loudness_title adds the title's bins to the album and then clears them, so each title is copied
// before the call. Album bins are 16 bits wide and wrap: 65535 + 2 gives 1.
TEST_F(LoudnessTest, AlbumIsTheWrappingSumOfItsTitles) {
  feed(sine(44100, 1000.0, 10000.0));
  const Histogram first = m.title;
  (void)loudness_title(m);
  feed(music_like(44100));
  const Histogram second = m.title;
  (void)loudness_title(m);
  for (int i = 0; i < kHistogramBins; ++i)
    ASSERT_EQ(m.album[i], uint16_t(first[i] + second[i])) << "bin " << i;
  EXPECT_EQ(total(m.title), 0u);

  m.album[300] = 65535;
  m.title[300] = 2;
  (void)loudness_title(m);
  EXPECT_EQ(m.album[300], 1);
}

TEST_F(LoudnessTest, ResetKeepsSmoothedLevelButClearsHistograms) {
  feed(sine(4410, 1000.0, 10000.0));
  (void)loudness_title(m);
  // The first title went into the album and this one stays open, so both histograms hold counts
  // when reset has to clear them.
  feed(sine(4410, 1000.0, 10000.0));
  ASSERT_TRUE(loudness_reset(m, 44100.0L));
  EXPECT_EQ(total(m.title), 0u);
  EXPECT_EQ(total(m.album), 0u);
  EXPECT_GT(m.smoothed, 0.0f);
}

TEST(LoudnessRates, EachSupportedRateHasItsWindowLength) {
  struct Case {
    long double rate;
    uint32_t window;
  };
  // A window is a hundredth of a second rounded up: 22050 gives 220.5 and so 221, 11025 gives
  // 110.25 and so 111. The order of the rows is the expected rate_index.
  const Case cases[] = {{48000, 480}, {44100, 441}, {32000, 320}, {24000, 240}, {22050, 221},
                        {16000, 160}, {12000, 120}, {11025, 111}, {8000, 80}};
  auto m = std::make_unique<LoudnessMeter>();
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(double(cases[i].rate));
    ASSERT_TRUE(loudness_reset(*m, cases[i].rate));
    EXPECT_EQ(m->rate_index, i);
    EXPECT_EQ(m->window, cases[i].window);
  }
  // Rates must match exactly; even half a hertz off is refused.
  for (long double rate : {44000.0L, 0.0L, 96000.0L, 44100.5L})
    EXPECT_FALSE(loudness_reset(*m, rate)) << double(rate);
}

TEST(LoudnessPercentile, RuleCountsWindowsFromTheTop) {
  auto m = std::make_unique<LoudnessMeter>();
  Histogram h{};
  // 100 windows: the default fraction lies just above 0.05, so six windows count, not five.
  h[9000] = 5;
  h[8000] = 1;
  h[5000] = 94;
  // Counting down from the loudest bin, five windows lie in 9000 and the sixth is found in 8000,
  // which is 80 dB.
  EXPECT_FLOAT_EQ(histogram_level(*m, h), 65.0f - 80.0f);
  EXPECT_EQ(histogram_level(*m, Histogram{}), 0.0f);
  Histogram top{};
  top[kHistogramBins - 1] = 3;
  EXPECT_FLOAT_EQ(histogram_level(*m, top), 65.0f - 119.99f);
}

TEST(LoudnessPercentile, OffsetsFollowTheChosenFraction) {
  struct Case {
    float p;
    float fraction;
    double offset;
    double tolerance;
  };
  // The fraction is 1 - p in float, so at 0.95 it misses 0.05 by a hair and the offset is tiny but
  // not 0. The tight tolerance there pins that remainder.
  const Case cases[] = {
      {0.92f, 0.08f, -0.611, 0.001},
      {0.95f, 0.05f, -3.1e-7, 0.1e-7},
      {0.98f, 0.02f, 1.191, 0.001},
  };
  auto m = std::make_unique<LoudnessMeter>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    loudness_set_percentile(*m, c.p);
    EXPECT_NEAR(m->fraction, c.fraction, 1e-7);
    EXPECT_NEAR(m->offset_db, c.offset, c.tolerance);
  }
}

}  // namespace
}  // namespace varq::gain

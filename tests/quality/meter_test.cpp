/*
 * Checks the meter from three sides: pairs it must grade well, pairs it must grade badly and pairs
 * it must refuse with a fitting message. Generated 16-bit samples pass through from_samples() into
 * an Audio, and measure() then fills a MeterResult or an error text. The delay test shifts one
 * side by a known amount and expects the shift to be found and undone, while the wave test reads
 * real files from a scratch folder.
 */
#include "quality/meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quality/align.h"
#include "support/dense_music.h"
#include "support/test_support.h"

namespace varq::quality {
namespace {

// Even positions go to channel 0 and odd ones to channel 1, so the input must hold an even number
// of values. Dividing by 32768 is exact in float: -32768 becomes -1 and 16384 becomes 0.5.
Audio from_samples(const std::vector<int16_t>& interleaved, double rate = 48000) {
  Audio a;
  a.rate = rate;
  a.channels.assign(2, std::vector<float>(interleaved.size() / 2));
  for (size_t i = 0; i < interleaved.size(); ++i)
    a.channels[i % 2][i / 2] = float(interleaved[i]) / 32768.0f;
  return a;
}

TEST(QualityMeter, IdenticalSignalsGradeNearTheTop) {
  const Audio music = from_samples(test::dense_music(3.0, 48000));
  MeterResult r;
  std::string error;
  ASSERT_TRUE(measure(music, music, {}, r, error)) << error;
  EXPECT_GT(r.odg, 0.1);
  EXPECT_EQ(r.movs[kAdb], 0);
  EXPECT_EQ(r.movs[kRelDistFrames], 0);
  EXPECT_LT(r.movs[kTotalNmr], -60);
  EXPECT_NEAR(r.movs[kBandwidthRef], r.movs[kBandwidthTest], 1e-9);
}

TEST(QualityMeter, IdenticalFullBandNoiseGradesNearTheTop) {
  // Content up to 24 kHz leaves the bandwidth search without an edge in every frame.
  std::vector<int16_t> noise(2 * 48000 * 2);
  uint32_t state = 7;
  for (int16_t& x : noise) {
    state = state * 1664525u + 1013904223u;
    // The shift keeps the generator's top 14 bits, which are more random than its low ones, and
    // bounds the samples to -8192..8191, a quarter of full scale.
    x = int16_t(int32_t(state) >> 18);
  }
  const Audio a = from_samples(noise);
  MeterResult r;
  std::string error;
  ASSERT_TRUE(measure(a, a, {}, r, error)) << error;
  EXPECT_EQ(r.movs[kBandwidthRef], 921);
  EXPECT_EQ(r.movs[kBandwidthTest], 921);
  EXPECT_GT(r.odg, 0.0);
}

TEST(QualityMeter, NoiseBeforeAndAfterTheReferencesSoundIsNoError) {
  // A second of silence around the music in the reference, of noise at -40 dBFS in the test:
  // the error's measures cover the reference's sound only (where they took in the noise, half
  // of the frames would be distorted and the noise-to-mask ratio far above 0 dB).
  const std::vector<int16_t> music = test::dense_music(2.0, 48000);
  std::vector<int16_t> ref(48000 * 2, 0), test(48000 * 2);
  uint32_t state = 5;
  for (int16_t& x : test) {
    state = state * 1664525u + 1013904223u;
    x = int16_t(int32_t(state) >> 25);  // about -40 dBFS
  }
  std::vector<int16_t> a = ref, b = test;
  // Both sides get 96000 values, one second of stereo, before and after the music, so the lengths
  // match and the music stays aligned.
  a.insert(a.end(), music.begin(), music.end());
  b.insert(b.end(), music.begin(), music.end());
  a.insert(a.end(), ref.begin(), ref.end());
  b.insert(b.end(), test.begin(), test.end());
  MeterResult r;
  std::string error;
  ASSERT_TRUE(measure(from_samples(a), from_samples(b), {}, r, error)) << error;
  EXPECT_LT(r.movs[kTotalNmr], -5);
  EXPECT_LT(r.movs[kRelDistFrames], 0.05);
}

TEST(QualityMeter, GradeFallsAsNoiseRises) {
  const std::vector<int16_t> clean = test::dense_music(3.0, 48000);
  const Audio ref = from_samples(clean);
  double last = 1;
  for (double level : {-70.0, -50.0, -30.0}) {
    std::vector<int16_t> noisy = clean;
    // Restarting the generator gives each level the same noise sequence, so only the amplitude
    // differs between the grades.
    uint32_t state = 1;
    // Uniform noise in [-a, a) has an RMS of a / sqrt(3), so the factor sqrt(3) makes level the
    // RMS relative to 32768: -30 dB gives a peak of about 1795.
    const double amp = 32768 * std::pow(10.0, level / 20) * std::sqrt(3.0);
    for (int16_t& x : noisy) {
      state = state * 1664525u + 1013904223u;
      // Music plus noise can leave the 16-bit range, and converting such a double to int16_t is
      // undefined, so the sum is clamped first.
      x = int16_t(std::clamp(x + amp * (double(int32_t(state)) / 2147483648.0), -32768.0, 32767.0));
    }
    MeterResult r;
    std::string error;
    ASSERT_TRUE(measure(ref, from_samples(noisy), {}, r, error)) << error;
    EXPECT_LT(r.odg, last) << level << " dB";
    last = r.odg;
  }
  EXPECT_LT(last, -3.0);
}

TEST(QualityMeter, RefusesPairsItCannotMeasure) {
  const std::vector<int16_t> music = test::dense_music(1.0, 48000);
  const Audio ok = from_samples(music);
  Audio shorter = ok;
  for (auto& ch : shorter.channels) ch.resize(ch.size() - 1);
  Audio mono = ok;
  mono.channels.resize(1);
  Audio silent = ok;
  for (auto& ch : silent.channels) std::fill(ch.begin(), ch.end(), 0.0f);
  Audio dither = ok;  // +-1 LSB: what a 16-bit file of digital silence holds after dithering
  uint32_t state = 3;
  for (auto& ch : dither.channels) {
    for (float& x : ch) {
      state = state * 1664525u + 1013904223u;
      x = float(int(state >> 30) - 1) / 32768.0f;
    }
  }
  Audio tiny = ok;
  for (auto& ch : tiny.channels) ch.resize(1000);
  const struct {
    const char* what;
    Audio ref, test;
    const char* message;
  } cases[] = {
      {"44.1 kHz", from_samples(music, 44100), from_samples(music, 44100), "48000 Hz only"},
      {"lengths", ok, shorter, "different lengths"},
      {"channels", ok, mono, "different numbers of channels"},
      {"silent test", ok, silent, "the test signal is silent"},
      {"silent reference", silent, ok, "the reference is silent"},
      {"dither only", dither, dither, "the reference is silent"},
      {"too short", tiny, tiny, "too short"},
  };
  // Matching the message ties each pair to its own reason, as a bare false could come from another
  // check. That is why tiny is cut on both sides: the lengths still agree.
  for (const auto& c : cases) {
    MeterResult r;
    std::string error;
    EXPECT_FALSE(measure(c.ref, c.test, {}, r, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(QualityAlign, FindsADecodersDelayEitherWayAndTrimsToTheSharedPart) {
  const Audio music = from_samples(test::dense_music(2.0, 48000));
  // A positive delay means the test signal lags, a negative one that the reference does; the extra
  // samples go in front of the late side.
  for (long delay : {0L, 529L, 1105L, -300L}) {
    Audio ref = music, test = music;
    if (delay > 0) {
      // The filler is not zero, so that any of it left after trimming shows against the music.
      for (auto& ch : test.channels) ch.insert(ch.begin(), size_t(delay), 0.25f);
    } else {
      for (auto& ch : ref.channels) ch.insert(ch.begin(), size_t(-delay), 0.0f);
    }
    for (auto& ch : test.channels) ch.resize(ch.size() + 700, 0.0f);  // padding at the end
    EXPECT_EQ(find_delay(ref, test, 8192), delay);
    // Changes both signals in place. For 529 the test has 96000 + 529 + 700 frames; dropping 529
    // in front and 700 at the end leaves the reference's 96000.
    apply_delay(ref, test, delay);
    ASSERT_EQ(ref.frames(), test.frames());
    EXPECT_EQ(ref.channels, test.channels) << delay;
  }
}

TEST(QualityWave, ReadsSixteenBitAndRefusesOtherFiles) {
  const std::string dir = test::scratch_dir("QualityWave");
  // Two stereo frames: channel 0 holds 0 and -32768, channel 1 holds 16384 and 32767, so swapped
  // channels or a wrong scale fail the checks below.
  const std::vector<int16_t> samples = {0, 16384, -32768, 32767};
  test::write_file(dir + "/a.wav", test::make_wave(samples, 48000, 2));
  test::write_file(dir + "/text.wav", std::string("this is no audio file\n"));
  Audio a;
  std::string error;
  ASSERT_TRUE(read_wave(dir + "/a.wav", a, error)) << error;
  EXPECT_EQ(a.rate, 48000);
  ASSERT_EQ(a.channels.size(), 2u);
  ASSERT_EQ(a.frames(), 2u);
  EXPECT_EQ(a.channels[0][1], -1.0f);
  EXPECT_EQ(a.channels[1][0], 0.5f);
  EXPECT_FALSE(read_wave(dir + "/text.wav", a, error));
  EXPECT_NE(error.find("not a WAVE file"), std::string::npos) << error;
  EXPECT_FALSE(read_wave(dir + "/missing.wav", a, error));
}

}  // namespace
}  // namespace varq::quality

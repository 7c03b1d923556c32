/*
 * Checks a pitch detector that turns samples into a power spectrum, then a cepstrum, then a pitch,
 * and marks the spectrum bins of its harmonics. One test walks through these stages by hand before
 * calling detect_voice; the others test a single stage or the marks left for different inputs and
 * modes.
 */
#include "encoder/psy/voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "encoder/psy/phase_tables.h"

namespace varq::enc {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(Voice, FastLogarithm) {
  EXPECT_NEAR(fast_ln(0.0f), -88.63, 0.005);
  for (float p : {1e-20f, 1e-3f, 0.5f, 1.0f, 2.0f, 12345.0f, 1e12f, 1e30f})
    EXPECT_NEAR(fast_ln(p), std::log(p), 0.01) << p;
  EXPECT_TRUE(std::isfinite(fast_ln(3e38f)));
}

TEST(Voice, HarmonicsOfAHundredSamplePeriod) {
  VoiceMarks marks{};
  mark_harmonics(marks, 100.0f, kMarkStrong);
  VoiceMarks want{};
  for (int i = 1; i <= 29; ++i) {
    // Harmonics lie 1024 / 100 = 10.24 bins apart and each marks the bins on both sides: the
    // second, at 20.48, marks 20 and 21, and the last, at 296.96, marks 296 and 297.
    const int k = static_cast<int>(i * 10.24f);
    want[k] = want[k + 1] = kMarkStrong;
  }
  EXPECT_EQ(marks, want);
  EXPECT_EQ(marks[10], kMarkStrong);
  EXPECT_EQ(marks[21], kMarkStrong);
  EXPECT_EQ(marks[296], kMarkStrong);
  EXPECT_EQ(marks[298], 0);
}

TEST(Voice, OddPitchesStayInsideTheMarks) {
  for (float pitch : {0.5f, 3.0f, 2000.0f, 1e9f, 3e38f, -5.0f}) {
    VoiceMarks marks{};
    mark_harmonics(marks, pitch, kMarkWeak);
    const auto marked = std::count(marks.begin(), marks.end(), kMarkWeak);
    EXPECT_LE(marked, kVoiceMarkBins) << pitch;
    if (pitch > 1024) {
      EXPECT_GT(marks[299], 0) << pitch;  // harmonics closer than a bin mark every bin
    }
  }
}

// 1600 samples of a harmonic tone of the given periods (in samples), 1/h amplitudes.
std::array<float, kVoiceLength> harmonic_tone(std::initializer_list<double> periods) {
  // h stops before period / 2 to keep the harmonics below half the sample rate: period 100 gets
  // harmonics 1 to 49.
  std::array<float, kVoiceLength> x{};
  for (double period : periods)
    for (int h = 1; h < period / 2; ++h)
      for (int n = 0; n < kVoiceLength; ++n)
        x[n] += static_cast<float>(6000.0 / h * std::sin(2 * kPi * h * n / period + 0.7 * h));
  return x;
}

TEST(Voice, FindsTheHundredSamplePeriod) {
  init_phase_tables();
  SpectralWindows w;
  init_spectral_analysis(w, 2.0f, -1.0f);
  const auto x = harmonic_tone({100.0});
  std::array<float, kVoiceFft / 2> power;
  voice_spectrum(w, x, power);
  Cepstrum cep;
  compute_cepstrum(power, cep);
  const PitchResult r = find_pitch(cep, false);
  EXPECT_NEAR(r.pitch_a, 100.0, 0.5);
  EXPECT_GT(r.strength_a, 0.015);
  EXPECT_EQ(r.pitch_b, 0);

  VoiceMarks marks;
  // Filled with a foreign value, so the zero expected in bin 15 shows that detect_voice overwrites
  // old marks.
  marks.fill(3);
  ASSERT_TRUE(detect_voice(w, x, 1, marks));
  for (int k : {10, 11, 20, 21, 30, 31, 40, 41}) EXPECT_EQ(marks[k], kMarkStrong) << k;
  EXPECT_EQ(marks[15], 0);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), kMarkWeak), 0);
}

TEST(Voice, NoiseAndSilenceMarkNothing) {
  SpectralWindows w;
  init_spectral_analysis(w, 2.0f, -1.0f);
  std::array<float, kVoiceLength> silence{}, noise;
  uint32_t seed = 1;
  for (float& v : noise) {
    // The fixed seed and wrapping 32-bit arithmetic give the same noise on each run; the upper 16
    // bits become a signed sample.
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed) >> 16);
  }
  for (const auto* x : {&silence, &noise}) {
    // Left uninitialised: detect_voice must clear the marks even when it returns false.
    VoiceMarks marks;
    EXPECT_FALSE(detect_voice(w, *x, 2, marks));
    EXPECT_EQ(std::count(marks.begin(), marks.end(), 0), kVoiceMarkBins);
  }
}

TEST(Voice, DualModeIsEveryValueButZeroAndOne) {
  SpectralWindows w;
  init_spectral_analysis(w, 2.0f, -1.0f);
  // The second period, 24 samples, gives dual mode another pitch to mark.
  const auto x = harmonic_tone({100.0, 24.0});
  VoiceMarks single, dual, negative;
  ASSERT_TRUE(detect_voice(w, x, 1, single));
  ASSERT_TRUE(detect_voice(w, x, 2, dual));
  ASSERT_TRUE(detect_voice(w, x, -1, negative));
  EXPECT_EQ(std::count(single.begin(), single.end(), kMarkWeak), 0);
  EXPECT_GT(std::count(dual.begin(), dual.end(), kMarkWeak), 0);
  EXPECT_EQ(dual, negative);
}

}  // namespace
}  // namespace varq::enc

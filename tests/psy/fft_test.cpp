/*
 * Tests the real FFT, the fast arctangent and cosine, and the analysis windows against direct
 * formulas in double precision or known identities. The transform is also compared bit for bit
 * between processor variants. Tests that reach the phase functions call init_phase_tables() first,
 * and those that read a SpectralWindows fill it with init_spectral_analysis().
 */
#include "encoder/psy/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "encoder/psy/phase_tables.h"
#include "encoder/psy/spectrum.h"

namespace varq::enc {
namespace {

constexpr double kPi = std::numbers::pi;

// The layout real_fft promises, by direct summation.
std::vector<double> direct_dft(const std::vector<float>& x) {
  // Bin k keeps its cosine sum at 2k and its sine sum, with a positive sign, at 2k + 1. The sine
  // sum of bin 0 is zero, so slot 1 is free for the Nyquist value.
  const size_t n = x.size();
  std::vector<double> a(n);
  for (size_t k = 0; k < n / 2; ++k) {
    double c = 0, s = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the angle below 2 pi, where cos and sin lose no accuracy to
      // a large argument.
      const double angle = 2 * kPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      c += x[j] * std::cos(angle);
      s += x[j] * std::sin(angle);
    }
    if (k == 0) {
      a[0] = c;
    } else {
      a[2 * k] = c;
      a[2 * k + 1] = s;
    }
  }
  double nyquist = 0;
  // At half the sampling rate the cosine is just +1, -1, +1 and so on.
  for (size_t j = 0; j < n; ++j) nyquist += (j % 2 ? -1.0 : 1.0) * x[j];
  a[1] = nyquist;
  return a;
}

TEST(RealFft, MatchesDirectTransformInItsLayout) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000, 1000);
  for (int n : {256, 1024, 2048, 4, 8, 16, 32, 64, 128, 512}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    const std::vector<double> want = direct_dft(x);
    std::vector<float> a = x;
    real_fft(a);
    double err = 0, norm = 0;
    for (int i = 0; i < n; ++i) {
      err = std::max(err, std::fabs(a[i] - want[i]));
      norm = std::max(norm, std::fabs(want[i]));
    }
    // The error is measured against the largest coefficient, since a small one carries rounding
    // from the large terms that cancelled in it.
    EXPECT_LT(err / norm, 1e-5);
  }
}

TEST(RealFft, DcAndNyquistBothLandInBinZero) {
  SpectralWindows w;
  init_phase_tables();
  init_spectral_analysis(w, 2.0f, -1.0f);
  struct Case {
    const char* name;
    float sign_step;  // 1: constant, -1: alternating (half the sampling rate)
  };
  for (const Case& c : {Case{"dc", 1.0f}, Case{"nyquist", -1.0f}}) {
    SCOPED_TRACE(c.name);
    std::array<float, kLongFft> x;
    float v = 1000;
    for (float& s : x) {
      s = v;
      v *= c.sign_step;
    }
    std::array<float, kLongFft / 2> power, phase;
    long_spectrum(w, x, power, phase);
    // The window widens each line by one bin: bin 1 for DC, bin 511 for the Nyquist line.
    double rest = 0;
    // Bins 1 and 511 are left out of the sum because the window leaks into them.
    for (int k = 2; k < kLongFft / 2 - 1; ++k) rest += power[k];
    EXPECT_GT(power[0], 1e6 * rest);
    EXPECT_GT(power[0], 0);
  }
}

// Every processor variant gives the plain code's bits, for every size and awkward values too.
TEST(RealFft, EveryVariantMatchesThePlainCodeBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n = 4; n <= kMaxFftSize; n *= 2) {
    std::vector<float> x(n);
    for (float& v : x) v = std::ldexp(u(rng), int(rng() % 40) - 20);
    // Zeros of both signs go in, because a variant that got only the sign of a zero wrong would
    // still pass a numeric comparison.
    x[n / 2] = 0.0f;
    x[1] = -0.0f;
    std::vector<float> plain = x;
    real_fft(plain, CpuVariant::plain);
    for (CpuVariant v : available_cpu_variants()) {
      std::vector<float> got = x;
      real_fft(got, v);
      ASSERT_EQ(0, std::memcmp(got.data(), plain.data(), n * sizeof(float)))
          << cpu_variant_name(v) << ", " << n << " points";
    }
  }
}

// Pins down which branch is taken, as the result is not always the principal value. For (1, -2)
// the y / x branch gives atan(-0.5) - pi = -3.6052, where atan2 gives 2.6779. For (1, -1) the x /
// y branch gives pi / 2 - atan(-1) = 3 pi / 4; the other branch would give -5 pi / 4.
TEST(FastAtan2, BranchRules) {
  init_phase_tables();
  const float pi = std::numbers::pi_v<float>;
  struct Case {
    float y, x, want;
  };
  const Case cases[] = {
      {1, -2, std::atan(-0.5f) - pi},  // 2 pi below atan2
      {1, -1, 3 * pi / 4},             // equal magnitudes take the x / y branch
      {-1, -1, -3 * pi / 4},
      {0, -0.0f, 0},
      {-0.0f, 0, 0},
      {-0.0f, -0.0f, 0},
      {0.5f, 2, std::atan(0.25f)},
      {-3, 1, -pi / 2 - std::atan(-1 / 3.0f)},
      {3, 1, pi / 2 - std::atan(1 / 3.0f)},
  };
  for (const Case& c : cases) EXPECT_NEAR(fast_atan2(c.y, c.x), c.want, 2e-5) << c.y << "," << c.x;
  EXPECT_NEAR(fast_atan2(1, -2), -3.6052f, 1e-4);
}

TEST(FastAtan2, EqualsAtan2UpToTwoPiEverywhere) {
  init_phase_tables();
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-5, 5);
  for (int i = 0; i < 20000; ++i) {
    const float y = u(rng), x = u(rng);
    const double d = fast_atan2(y, x) - std::atan2(y, x);
    // Removes the nearest whole number of turns, so a difference of -2 pi counts as zero.
    const double wrapped = d - 2 * kPi * std::round(d / (2 * kPi));
    ASSERT_LT(std::fabs(wrapped), 3e-5) << y << "," << x;
    // The range is lopsided: y > 0 with x < -y gives atan(y / x) - pi, down to -5 pi / 4, while
    // the top, 3 pi / 4, is reached at y = -x > 0.
    ASSERT_GT(fast_atan2(y, x), -5 * kPi / 4 - 1e-5);
    ASSERT_LE(fast_atan2(y, x), 3 * kPi / 4 + 1e-5);
  }
}

TEST(FastCos, FollowsCosOverTheCallersRange) {
  init_phase_tables();
  for (double d = -4 * kPi; d <= 4 * kPi; d += 0.0013)
    ASSERT_NEAR(fast_cos(static_cast<float>(d)), std::cos(d), 2e-5) << d;
}

TEST(Windows, KbdParameterSelectsShape) {
  // The first parameter shapes the short window and the second the long one; a negative value
  // selects the squared sine.
  SpectralWindows standard, sines;
  init_spectral_analysis(standard, 2.0f, -1.0f);
  init_spectral_analysis(sines, -1.0f, -1.0f);
  auto expect_sine_squared = [](std::span<const float> w) {
    // The scale depends on the length: 0.25 / 16 = 0.015625 for 256 points, 0.25 / 32 = 0.0078125
    // for 1024.
    const double n = static_cast<double>(w.size()), g = 0.25 / std::sqrt(n);
    for (size_t i = 0; i < w.size(); ++i) {
      const double s = std::sin(kPi * (i + 0.5) / n);
      ASSERT_NEAR(w[i], g * s * s, 1e-7 * g) << i;
    }
  };
  expect_sine_squared(sines.short_win);
  expect_sine_squared(sines.long_win);
  expect_sine_squared(standard.long_win);
  // Kaiser-Bessel-derived without the square root: halves sum to the scale, symmetric.
  const double g = 0.25 / std::sqrt(256.0);
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(standard.short_win[i] + standard.short_win[i + 128], g, 1e-6 * g) << i;
    EXPECT_EQ(standard.short_win[i], standard.short_win[255 - i]);
  }
  EXPECT_LT(standard.short_win[0], 0.01 * g);
}

TEST(Windows, KaiserBesselStaysFiniteForAnyParameter) {
  // The Bessel function I0 grows almost like e^x and leaves the double range a little above x =
  // 700, so a plain ratio at large alpha would turn into inf / inf.
  for (float alpha : {0.0f, 0.5f, 2.0f, 250.0f, 5000.0f, 1e30f}) {
    std::array<float, kLongFft> w;
    make_analysis_window(w, alpha);
    const double g = 0.25 / std::sqrt(1024.0);
    for (int i = 0; i < kLongFft / 2; ++i) {
      ASSERT_TRUE(std::isfinite(w[i])) << alpha << " " << i;
      ASSERT_NEAR(w[i] + w[i + kLongFft / 2], g, 1e-5 * g) << alpha << " " << i;
      if (i == 0) continue;
      // Equality is allowed because neighbours may round to the same value when alpha is extreme.
      ASSERT_GE(w[i], w[i - 1]) << alpha << " " << i;
    }
  }
}

TEST(Windows, VoiceWindowCarriesTheLongTransformScale) {
  SpectralWindows w;
  init_spectral_analysis(w, 2.0f, -1.0f);
  // The window has 1600 points but is scaled for a transform of 2048. The indices checked include
  // both ends and the two middle samples, 799 and 800.
  const double g = 0.25 / std::sqrt(2048.0);
  for (int n : {0, 399, 799, 800, 1599}) {
    const double s = std::sin(kPi * (n + 0.5) / 1600);
    EXPECT_NEAR(w.voice_win[n], g * s * s, 1e-7 * g) << n;
  }
}

}  // namespace
}  // namespace varq::enc

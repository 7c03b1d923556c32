/*
 * Builds the analysis windows and turns windowed samples into power, and for the long window also
 * phase, per FFT bin. init_spectral_analysis has to fill the SpectralWindows first, since zeroed
 * windows give zero power. Each spectrum function then multiplies the samples by a window into a
 * local buffer, transforms it in place with real_fft and reduces the result to half as many bins.
 * The window and power kernels are chosen per call by the active CPU variant.
 */
#include "encoder/psy/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "encoder/psy/bin_kernels.h"
#include "encoder/psy/cpu_variant.h"
#include "encoder/psy/fft.h"
#include "encoder/psy/lanes.h"
#include "encoder/psy/phase_tables.h"

namespace varq::enc {

namespace {

constexpr double kPi = std::numbers::pi;

// ln I0(x): the power series where it stays in double range, the asymptotic expansion beyond
// (its first omitted term is below 1e-9 there), so that any `--kbd` parameter gives a window.
double log_bessel_i0(double x) {
  if (x > 700.0) {
    const double r = 1.0 / x;
    return x - 0.5 * std::log(2.0 * kPi * x) +
           std::log1p(r / 8 + 9 * r * r / 128 + 225 * r * r * r / 3072);
  }
  const double q = 0.25 * x * x;
  double term = 1.0, sum = 1.0;
  // Terms grow until k is about x / 2 and then shrink, so at x = 700 the peak lies near k = 350,
  // well inside the cap. The loop ends once a term is too small to change the sum.
  for (int k = 1; k < 2000 && term > 1e-17 * sum; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return std::log(sum);
}

// w[n] and w[N-1-n] from cos^2 of the distance to the centre, as the windows are defined.
void sine_squared(std::span<float> win, double scale) {
  const size_t n = win.size(), half = n / 2;
  for (size_t i = 0; i < half; ++i) {
    const double c = std::cos((i + 0.5) * kPi / static_cast<double>(n));
    win[half + i] = win[half - 1 - i] = static_cast<float>(scale * c * c);
  }
}

void kaiser_bessel_derived(std::span<float> win, double alpha, double scale) {
  const int n = static_cast<int>(win.size()), half = n / 2;
  // Kernel values relative to the largest one, which keeps large parameters finite.
  std::array<double, kMaxFftSize / 2 + 1> log_k;
  double top = 0;
  for (int j = 0; j <= half; ++j) {
    // u runs from -1 at j = 0 through 0 at j = n / 4 to 1 at j = half. The max below keeps
    // rounding from putting a negative value under the root.
    const double u = 4.0 * j / n - 1.0;
    log_k[j] = log_bessel_i0(alpha * kPi * std::sqrt(std::max(0.0, 1.0 - u * u)));
    top = std::max(top, log_k[j]);
  }
  double total = 0;
  for (int j = 0; j <= half; ++j) total += std::exp(log_k[j] - top);
  double running = 0;
  // `total` has one kernel value more than `running` ever reaches. As the kernel is symmetric,
  // win[j] + win[half-1-j] equals `scale`, as with the sine-squared window. With alpha 0 and n =
  // 256 every kernel value is 1 and win[j] is scale * (j + 1) / 129, a triangle.
  for (int j = 0; j < half; ++j) {
    running += std::exp(log_k[j] - top);
    win[j] = win[n - 1 - j] = static_cast<float>(scale * running / total);
  }
}

}  // namespace

namespace plain_kernels {
namespace {
#define VARQ_KERNEL_WIDTH 4
#include "encoder/psy/spectrum_kernels.inc"
}  // namespace
}  // namespace plain_kernels

#if VARQ_HAVE_AVX2_VARIANT
VARQ_AVX2_BEGIN
namespace avx2_kernels {
namespace {
#undef VARQ_KERNEL_WIDTH
// The same kernel source is expanded again at double width; the enclosing namespace keeps the two
// sets of functions apart.
#define VARQ_KERNEL_WIDTH 8
#include "encoder/psy/spectrum_kernels.inc"
}  // namespace
}  // namespace avx2_kernels
VARQ_AVX2_END
#endif

namespace {

void window_values(const float* x, const float* w, float* a, int n) {
#if VARQ_HAVE_AVX2_VARIANT
  if (active_cpu_variant() == CpuVariant::avx2) return avx2_kernels::window_kernel(x, w, a, n);
#endif
  plain_kernels::window_kernel(x, w, a, n);
}

template <std::size_t N>
void power_of(const std::array<float, N>& a, std::span<float, N / 2> power) {
#if VARQ_HAVE_AVX2_VARIANT
  if (active_cpu_variant() == CpuVariant::avx2)
    return avx2_kernels::power_kernel(a.data(), power.data(), N / 2);
#endif
  plain_kernels::power_kernel(a.data(), power.data(), N / 2);
}

template <std::size_t N>
void windowed_fft(std::span<const float, N> samples, const std::array<float, N>& win,
                  std::array<float, N>& a) {
  window_values(samples.data(), win.data(), a.data(), N);
  real_fft(a);
}

}  // namespace

void make_analysis_window(std::span<float> win, float alpha) {
  // An odd length would leave an element unwritten by the mirrored loops, and a longer window
  // would overrun log_k.
  if (win.size() % 2 || win.size() > kMaxFftSize) return;
  // Noise power grows with N, which the squared scale cancels: 256 points get 0.015625, 1024
  // points half that.
  const double scale = 0.25 / std::sqrt(static_cast<double>(win.size()));
  if (alpha < 0)
    sine_squared(win, scale);
  else
    kaiser_bessel_derived(win, alpha, scale);
}

void init_spectral_analysis(SpectralWindows& windows, float kbd1, float kbd2) {
  make_analysis_window(windows.short_win, kbd1);
  make_analysis_window(windows.long_win, kbd2);
  // The voice window spans 1600 samples but carries the scale of the 2048-point transform.
  const double scale = 0.25 / std::sqrt(static_cast<double>(kVoiceFft));
  // make_analysis_window would derive 0.25 / 40 = 0.00625 from the 1600 samples; this gives about
  // 0.00552.
  sine_squared(windows.voice_win, scale);
}

void long_spectrum(const SpectralWindows& windows, std::span<const float, kLongFft> samples,
                   std::span<float, kLongFft / 2> power, std::span<float, kLongFft / 2> phase) {
  std::array<float, kLongFft> a;
  windowed_fft(samples, windows.long_win, a);
  power_of(a, power);
  bin_phases(a, phase);
}

void long_power(const SpectralWindows& windows, std::span<const float, kLongFft> samples,
                std::span<float, kLongFft / 2> power) {
  std::array<float, kLongFft> a;
  windowed_fft(samples, windows.long_win, a);
  power_of(a, power);
}

void short_power(const SpectralWindows& windows, std::span<const float, kShortFft> samples,
                 std::span<float, kShortFft / 2> power) {
  std::array<float, kShortFft> a;
  windowed_fft(samples, windows.short_win, a);
  power_of(a, power);
}

void voice_spectrum(const SpectralWindows& windows, std::span<const float, kVoiceLength> samples,
                    std::span<float, kVoiceFft / 2> power) {
  // 224 zeros on each side, with the samples at 224..1823. The buffer starts uninitialised, so
  // both margins must be cleared before the transform.
  constexpr int kPad = (kVoiceFft - kVoiceLength) / 2;
  std::array<float, kVoiceFft> a;
  std::fill_n(a.begin(), kPad, 0.0f);
  window_values(samples.data(), windows.voice_win.data(), a.data() + kPad, kVoiceLength);
  std::fill(a.begin() + kPad + kVoiceLength, a.end(), 0.0f);
  real_fft(a);
  power_of(a, power);
}

}  // namespace varq::enc

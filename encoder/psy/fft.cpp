#include "encoder/psy/fft.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "encoder/psy/cpu_variant.h"
#include "encoder/psy/lanes.h"

namespace varq::enc {

namespace {

constexpr int kMaxComplex = kMaxFftSize / 2;
constexpr int kMaxLog2 = 10;
constexpr int kSpanSlots = kMaxComplex / 2 - 1;  // spans h = 1, 2, ... 256 side by side

struct FftTables {
  std::array<float, kMaxFftSize> cos_t;  // cos(2 pi j / 2048), the whole circle
  std::array<float, kMaxFftSize> sin_t;
  std::array<uint16_t, kMaxComplex> bitrev;  // for 1024 points; smaller sizes shift it down
  // Radix-4 twiddles V, V^2, V^3 with V = exp(-2 pi i j / 4h), read from the circle above and
  // laid out per span h at h - 1 + j so that a pass reads them contiguously.
  std::array<float, kSpanSlots> w1r, w1i, w2r, w2i, w3r, w3i;
  // Radix-2 twiddles W = exp(-2 pi i j / 2h) of a closing pass, same layout.
  std::array<float, kSpanSlots> w0r, w0i;
  // exp(-2 pi i k / 2m), k = 0..m/2, for untangling a real transform of 2m points; at m + k.
  std::array<float, 2 * kMaxComplex> pr, pi;
  bool built = false;
};

FftTables g_fft;

void build(FftTables& t) {
  for (int j = 0; j < kMaxFftSize; ++j) {
    const double angle = 2.0 * std::numbers::pi * j / kMaxFftSize;
    t.cos_t[j] = static_cast<float>(std::cos(angle));
    t.sin_t[j] = static_cast<float>(std::sin(angle));
  }
  for (int j = 0; j < kMaxComplex; ++j) {
    unsigned r = 0;
    for (int b = 0; b < kMaxLog2; ++b) r |= ((j >> b) & 1u) << (kMaxLog2 - 1 - b);
    t.bitrev[j] = static_cast<uint16_t>(r);
  }
  for (int h = 1; 4 * h <= kMaxComplex; h *= 2) {
    const int step = kMaxFftSize / (4 * h);
    for (int j = 0; j < h; ++j) {
      const int slot = h - 1 + j, k = j * step;
      t.w1r[slot] = t.cos_t[k];
      t.w1i[slot] = -t.sin_t[k];
      t.w2r[slot] = t.cos_t[2 * k];
      t.w2i[slot] = -t.sin_t[2 * k];
      t.w3r[slot] = t.cos_t[3 * k];
      t.w3i[slot] = -t.sin_t[3 * k];
      t.w0r[slot] = t.cos_t[2 * k];
      t.w0i[slot] = -t.sin_t[2 * k];
    }
  }
  for (int m = 2; m <= kMaxComplex; m *= 2) {
    const int step = kMaxFftSize / (2 * m);
    for (int k = 0; k <= m / 2; ++k) {
      t.pr[m + k] = t.cos_t[k * step];
      t.pi[m + k] = -t.sin_t[k * step];
    }
  }
  t.built = true;
}

const FftTables& tables() {
  // Once, also when encoders in several threads (the library) start together.
  static const bool once = (build(g_fft), true);
  (void)once;
  return g_fft;
}

// Split complex data: real and imaginary parts in separate arrays.
struct Split {
  float* re;
  float* im;
};

// Direct transform for the tiny sizes that the passes above do not cover.
void small_complex_dft(const FftTables& t, const float* z, Split out, int m) {
  const int step = kMaxFftSize / m;
  for (int k = 0; k < m; ++k) {
    float sr = 0, si = 0;
    for (int n = 0; n < m; ++n) {
      const int w = (n * k % m) * step;
      sr += z[2 * n] * t.cos_t[w] + z[2 * n + 1] * t.sin_t[w];
      si += z[2 * n + 1] * t.cos_t[w] - z[2 * n] * t.sin_t[w];
    }
    out.re[k] = sr;
    out.im[k] = si;
  }
}

}  // namespace

namespace plain_kernels {
namespace {
using Wide = Lanes;
#include "encoder/psy/fft_kernels.inc"
}  // namespace
}  // namespace plain_kernels

#if VARQ_HAVE_AVX2_VARIANT
VARQ_AVX2_BEGIN
namespace avx2_kernels {
namespace {
using Wide = Lanes8;
#include "encoder/psy/fft_kernels.inc"
}  // namespace
}  // namespace avx2_kernels
VARQ_AVX2_END
#endif

void real_fft(std::span<float> data) {
  real_fft(data, active_cpu_variant());
}

void real_fft(std::span<float> data, CpuVariant variant) {
  const int n = static_cast<int>(data.size());
  if (n < 4 || n > kMaxFftSize || !std::has_single_bit(static_cast<unsigned>(n))) return;
#if !VARQ_HAVE_AVX2_VARIANT
  (void)variant;
#else
  if (variant == CpuVariant::avx2) return avx2_kernels::real_fft_kernel(data);
#endif
  plain_kernels::real_fft_kernel(data);
}

}  // namespace varq::enc

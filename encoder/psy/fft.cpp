#include "encoder/psy/fft.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace varq::enc {

namespace {

constexpr int kMaxComplex = kMaxFftSize / 2;
constexpr int kMaxLog2 = 10;

// One twiddle table for the largest size: cos and sin of 2 pi j / 2048; smaller sizes stride it.
struct FftTables {
  std::array<float, kMaxComplex> cos_t;
  std::array<float, kMaxComplex> sin_t;
  std::array<uint16_t, kMaxComplex> bitrev;  // for 1024 points; smaller sizes shift it down
  bool built = false;
};

FftTables g_fft;

void build(FftTables& t) {
  for (int j = 0; j < kMaxComplex; ++j) {
    const double angle = 2.0 * std::numbers::pi * j / kMaxFftSize;
    t.cos_t[j] = static_cast<float>(std::cos(angle));
    t.sin_t[j] = static_cast<float>(std::sin(angle));
    unsigned r = 0;
    for (int b = 0; b < kMaxLog2; ++b) r |= ((j >> b) & 1u) << (kMaxLog2 - 1 - b);
    t.bitrev[j] = static_cast<uint16_t>(r);
  }
  t.built = true;
}

const FftTables& tables() {
  if (!g_fft.built) build(g_fft);
  return g_fft;
}

// Forward complex FFT (exp(-i...)) of m interleaved points, m a power of two up to 1024.
void complex_fft(const FftTables& t, float* z, int m, int log2m) {
  const int shift = kMaxLog2 - log2m;
  for (int n = 0; n < m; ++n) {
    const int r = t.bitrev[n] >> shift;
    if (r > n) {
      std::swap(z[2 * n], z[2 * r]);
      std::swap(z[2 * n + 1], z[2 * r + 1]);
    }
  }
  for (int half = 1; half < m; half *= 2) {
    const int stride = kMaxComplex / half;  // w_j = exp(-i pi j / half)
    for (int start = 0; start < m; start += 2 * half) {
      float* a = z + 2 * start;
      float* b = a + 2 * half;
      for (int j = 0; j < half; ++j) {
        const float wr = t.cos_t[j * stride];
        const float wi = -t.sin_t[j * stride];
        const float br = b[2 * j] * wr - b[2 * j + 1] * wi;
        const float bi = b[2 * j] * wi + b[2 * j + 1] * wr;
        b[2 * j] = a[2 * j] - br;
        b[2 * j + 1] = a[2 * j + 1] - bi;
        a[2 * j] += br;
        a[2 * j + 1] += bi;
      }
    }
  }
}

}  // namespace

void real_fft(std::span<float> data) {
  const int n = static_cast<int>(data.size());
  if (n < 4 || n > kMaxFftSize || !std::has_single_bit(static_cast<unsigned>(n))) return;
  const FftTables& t = tables();
  const int m = n / 2;
  float* a = data.data();
  complex_fft(t, a, m, std::countr_zero(static_cast<unsigned>(m)));

  // Untangle the two interleaved real halves; the sine terms are stored with a positive sign.
  const float z0r = a[0], z0i = a[1];
  a[0] = z0r + z0i;
  a[1] = z0r - z0i;
  const int step = kMaxFftSize / n;
  for (int k = 1; k <= m / 2; ++k) {
    const int k2 = m - k;
    const float pr = a[2 * k], pi = a[2 * k + 1];
    const float qr = a[2 * k2], qi = a[2 * k2 + 1];
    // even = (Z[k] + conj Z[m-k]) / 2, odd = (Z[k] - conj Z[m-k]) / 2i
    const float er = 0.5f * (pr + qr), ei = 0.5f * (pi - qi);
    const float or_ = 0.5f * (pi + qi), oi = -0.5f * (pr - qr);
    const float wr = t.cos_t[k * step], wi = -t.sin_t[k * step];
    const float tr = or_ * wr - oi * wi, ti = or_ * wi + oi * wr;
    // X[k] = even + w odd, X[m-k] = conj(even - w odd)
    a[2 * k] = er + tr;
    a[2 * k + 1] = -(ei + ti);
    a[2 * k2] = er - tr;
    a[2 * k2 + 1] = ei - ti;
  }
}

}  // namespace varq::enc

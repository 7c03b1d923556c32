#include "encoder/psy/fft.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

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

// Two radix-2 passes (spans h and 2h) merged: a0..a3 at j, j+h, j+2h, j+3h of a group of 4h.
template <typename T>
void butterfly4(const FftTables& t, Split z, int at, int h, int j) {
  const int slot = h - 1 + j;
  const T w1r = load_as<T>(&t.w1r[slot]), w1i = load_as<T>(&t.w1i[slot]);
  const T w2r = load_as<T>(&t.w2r[slot]), w2i = load_as<T>(&t.w2i[slot]);
  const T w3r = load_as<T>(&t.w3r[slot]), w3i = load_as<T>(&t.w3i[slot]);
  float *r0 = z.re + at + j, *i0 = z.im + at + j;
  const T a0r = load_as<T>(r0), a0i = load_as<T>(i0);
  const T x1r = load_as<T>(r0 + h), x1i = load_as<T>(i0 + h);
  const T x2r = load_as<T>(r0 + 2 * h), x2i = load_as<T>(i0 + 2 * h);
  const T x3r = load_as<T>(r0 + 3 * h), x3i = load_as<T>(i0 + 3 * h);
  // a1 is the odd half of the first pass, so it takes V^2; a2 takes V, a3 V^3.
  const T t1r = x1r * w2r - x1i * w2i, t1i = x1r * w2i + x1i * w2r;
  const T t2r = x2r * w1r - x2i * w1i, t2i = x2r * w1i + x2i * w1r;
  const T t3r = x3r * w3r - x3i * w3i, t3i = x3r * w3i + x3i * w3r;
  const T sr = a0r + t1r, si = a0i + t1i, dr = a0r - t1r, di = a0i - t1i;
  const T ur = t2r + t3r, ui = t2i + t3i, vr = t2r - t3r, vi = t2i - t3i;
  store_as(r0, sr + ur);
  store_as(i0, si + ui);
  store_as(r0 + 2 * h, sr - ur);
  store_as(i0 + 2 * h, si - ui);
  store_as(r0 + h, dr + vi);  // d - i v
  store_as(i0 + h, di - vr);
  store_as(r0 + 3 * h, dr - vi);  // d + i v
  store_as(i0 + 3 * h, di + vr);
}

void radix4_pass(const FftTables& t, Split z, int m, int h) {
  for (int at = 0; at < m; at += 4 * h)
    for (int j = 0; j < h; j += kLanes) butterfly4<Lanes>(t, z, at, h, j);
}

// Spans 1 and 2 on groups of four neighbours, where every twiddle is 1.
void radix4_first_pass(Split z, int m) {
  for (int at = 0; at < m; at += 4) {
    float* r = z.re + at;
    float* i = z.im + at;
    const float sr = r[0] + r[1], si = i[0] + i[1], dr = r[0] - r[1], di = i[0] - i[1];
    const float ur = r[2] + r[3], ui = i[2] + i[3], vr = r[2] - r[3], vi = i[2] - i[3];
    r[0] = sr + ur;
    i[0] = si + ui;
    r[2] = sr - ur;
    i[2] = si - ui;
    r[1] = dr + vi;  // d - i v
    i[1] = di - vr;
    r[3] = dr - vi;  // d + i v
    i[3] = di + vr;
  }
}

// The last span (m / 2) for sizes with an odd number of radix-2 factors.
void radix2_last_pass(const FftTables& t, Split z, int h) {
  for (int j = 0; j < h; j += kLanes) {
    const int slot = h - 1 + j;
    const Lanes wr = load_as<Lanes>(&t.w0r[slot]), wi = load_as<Lanes>(&t.w0i[slot]);
    const Lanes ar = load_as<Lanes>(z.re + j), ai = load_as<Lanes>(z.im + j);
    const Lanes xr = load_as<Lanes>(z.re + j + h), xi = load_as<Lanes>(z.im + j + h);
    const Lanes br = xr * wr - xi * wi, bi = xr * wi + xi * wr;
    store_as(z.re + j, ar + br);
    store_as(z.im + j, ai + bi);
    store_as(z.re + j + h, ar - br);
    store_as(z.im + j + h, ai - bi);
  }
}

// Forward complex FFT (exp(-i...)) of the m points z[2n] + i z[2n+1] into split form;
// m is a power of two from 4 to 1024.
void complex_fft(const FftTables& t, const float* z, Split out, int m, int log2m) {
  const int shift = kMaxLog2 - log2m;
  for (int n = 0; n < m; ++n) {  // the permutation is its own inverse: gather, store in order
    const int r = t.bitrev[n] >> shift;
    out.re[n] = z[2 * r];
    out.im[n] = z[2 * r + 1];
  }
  radix4_first_pass(out, m);
  int h = 4;
  for (; 4 * h <= m; h *= 4) radix4_pass(t, out, m, h);
  if (h < m) radix2_last_pass(t, out, h);
}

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

// One step of untangling: Z[k] and Z[m-k] of the packed transform give X[k] and X[m-k].
template <typename T>
struct Untangled {
  T kr, ki, k2r, k2i;  // a[2k], a[2k+1], a[2(m-k)], a[2(m-k)+1]
};

template <typename T>
Untangled<T> untangle(T pr, T pi, T qr, T qi, T wr, T wi) {
  // even = (Z[k] + conj Z[m-k]) / 2, odd = (Z[k] - conj Z[m-k]) / 2i
  const T half = T{} + 0.5f;
  const T er = half * (pr + qr), ei = half * (pi - qi);
  const T or_ = half * (pi + qi), oi = -half * (pr - qr);
  const T tr = or_ * wr - oi * wi, ti = or_ * wi + oi * wr;
  // X[k] = even + w odd, X[m-k] = conj(even - w odd); sines are stored with a positive sign.
  return {er + tr, -(ei + ti), er - tr, ei - ti};
}

void untangle_one(const FftTables& t, const float* re, const float* im, float* a, int m, int k) {
  const int k2 = m - k;
  const auto u = untangle<float>(re[k], im[k], re[k2], im[k2], t.pr[m + k], t.pi[m + k]);
  a[2 * k] = u.kr;
  a[2 * k + 1] = u.ki;
  a[2 * k2] = u.k2r;
  a[2 * k2 + 1] = u.k2i;
}

Lanes reversed(Lanes v) {
  return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// Lanes k..k+3 against m-k-3..m-k, written back interleaved.
void untangle_four(const FftTables& t, const float* re, const float* im, float* a, int m, int k) {
  const int k2 = m - k - 3;
  const auto u =
      untangle<Lanes>(load_as<Lanes>(re + k), load_as<Lanes>(im + k),
                      reversed(load_as<Lanes>(re + k2)), reversed(load_as<Lanes>(im + k2)),
                      load_as<Lanes>(&t.pr[m + k]), load_as<Lanes>(&t.pi[m + k]));
  store_as(a + 2 * k, __builtin_shufflevector(u.kr, u.ki, 0, 4, 1, 5));
  store_as(a + 2 * k + 4, __builtin_shufflevector(u.kr, u.ki, 2, 6, 3, 7));
  const Lanes cr = reversed(u.k2r), ci = reversed(u.k2i);
  store_as(a + 2 * k2, __builtin_shufflevector(cr, ci, 0, 4, 1, 5));
  store_as(a + 2 * k2 + 4, __builtin_shufflevector(cr, ci, 2, 6, 3, 7));
}

}  // namespace

void real_fft(std::span<float> data) {
  const int n = static_cast<int>(data.size());
  if (n < 4 || n > kMaxFftSize || !std::has_single_bit(static_cast<unsigned>(n))) return;
  const FftTables& t = tables();
  const int m = n / 2;
  float* a = data.data();
  // Every entry below m is written by the transform; the first is set for the compiler's sake.
  // The imaginary half starts a little past the real one so the two never sit 4 KiB apart,
  // where loads and stores of the same lane would contend for one cache set.
  alignas(16) float buffer[2 * kMaxComplex + 8];
  float* re = buffer;
  float* im = buffer + m + 8;
  re[0] = im[0] = 0;
  const Split z{re, im};
  if (m >= 4)
    complex_fft(t, a, z, m, std::countr_zero(static_cast<unsigned>(m)));
  else
    small_complex_dft(t, a, z, m);

  // The spectra of the even and the odd samples are untangled from the packed transform.
  a[0] = re[0] + im[0];
  a[1] = re[0] - im[0];
  int k = 1;
  for (; k + kLanes <= m / 2; k += kLanes) untangle_four(t, re, im, a, m, k);
  for (; k <= m / 2; ++k) untangle_one(t, re, im, a, m, k);
}

}  // namespace varq::enc

// Products and sums are carried in long double and rounded to float once, when stored. Where a
// double holds the product exactly (resolutions up to 7: 5-bit samples times the 48-bit factor)
// the faster double path gives the same floats. Elsewhere a value computed in double with one
// rounding from the same exact operands rounds to the same float unless it lands exactly on a
// midpoint between two floats (the only case where the second rounding can go the other way) or
// outside the normal float range; those rare parts are redone in long double.
#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder/frame_decoder.h"

namespace varq::dec {
namespace {

constexpr int L = 0, R = 1;
using Wide = long double;
using Samples = std::array<int32_t, kBandSamples>;

// f[p] = Cc[res] * SCF[idx[p]], exact in double (two 24-bit floats).
struct PartFactors {
  double f[3];
};

// The table's own lookup, inline: it runs three times per channel and band.
inline float scf_at(const StreamSetup& s, int index) {
  return s.scf.values[static_cast<std::size_t>(std::clamp(index, kMinScfIndex, kMaxScfIndex) -
                                               kMinScfIndex)];
}

PartFactors factors(int res, const std::array<int8_t, 3>& idx, const StreamSetup& s) {
  const double cc = s.cc[static_cast<std::size_t>(res - kMinResolution)];
  return {{cc * scf_at(s, idx[0]), cc * scf_at(s, idx[1]), cc * scf_at(s, idx[2])}};
}

// True when float(d) might differ from float of the exact value d was rounded from.
inline bool needs_wide(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const uint64_t exponent = bits >> 52 & 0x7FF;
  const bool midpoint = (bits & 0x1FFFFFFF) == 0x10000000;
  const bool outside = exponent - 897 > 253 && (bits << 1) != 0;
  return midpoint || outside;
}

// Writing a zero column touches 36 cache lines; columns known to be zero are left alone.
void store_zero(SubbandMatrix& out, int b, uint32_t* known) {
  const uint32_t bit = 1u << b;
  if (known != nullptr && (*known & bit) != 0) return;
  for (int k = 0; k < kBandSamples; ++k) out[k][b] = 0.0f;
  if (known != nullptr) *known |= bit;
}

#if defined(__SSE2__)
// needs_wide for two values at once.
inline __m128i needs_wide2(__m128d d) {
  const __m128i bits = _mm_castpd_si128(d);
  const __m128i low = _mm_and_si128(bits, _mm_set1_epi64x(0x1FFFFFFF));
  const __m128i eq = _mm_cmpeq_epi32(low, _mm_set1_epi64x(0x10000000));
  const __m128i midpoint = _mm_and_si128(eq, _mm_shuffle_epi32(eq, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128d size = _mm_andnot_pd(_mm_set1_pd(-0.0), d);
  const __m128d tiny =
      _mm_and_pd(_mm_cmplt_pd(size, _mm_set1_pd(0x1p-126)), _mm_cmpneq_pd(d, _mm_setzero_pd()));
  const __m128d huge = _mm_cmpge_pd(size, _mm_set1_pd(0x1p128));
  return _mm_or_si128(midpoint, _mm_castpd_si128(_mm_or_pd(tiny, huge)));
}
#endif

// One part's products in double; false when some of them need the long double path.
bool part_in_double(const int32_t* q, double f, float* out) {
#if defined(__SSE2__)
  // The same operations as below, two lanes at a time; IEEE arithmetic gives the same values.
  const __m128d fv = _mm_set1_pd(f);
  __m128i wide = _mm_setzero_si128();
  for (int k = 0; k < kPartSamples; k += 4) {
    const __m128i qi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
    const __m128d lo = _mm_mul_pd(_mm_cvtepi32_pd(qi), fv);
    const __m128d hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(qi, qi)), fv);
    wide = _mm_or_si128(wide, _mm_or_si128(needs_wide2(lo), needs_wide2(hi)));
    _mm_storeu_ps(out + k, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  return _mm_movemask_epi8(wide) == 0;
#else
  double d[kPartSamples];
  bool wide = false;
  for (int k = 0; k < kPartSamples; ++k) {
    d[k] = q[k] * f;
    wide |= needs_wide(d[k]);
  }
  for (int k = 0; k < kPartSamples; ++k) out[k] = static_cast<float>(d[k]);
  return !wide;
#endif
}

// Scaled samples of one channel in row order, [36].
void scaled_samples(const Samples& q, const PartFactors& pf, int res, float* out) {
  for (int p = 0; p < 3; ++p) {
    const int k0 = p * kPartSamples;
    const auto f = static_cast<double>(pf.f[p]);
    if (res >= 1 && res <= 7) {
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k] = static_cast<float>(q[k] * f);
    } else if (!part_in_double(&q[k0], f, &out[k0])) {
      const Wide fw = pf.f[p];
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k] = static_cast<float>(q[k] * fw);
    }
  }
}

void store_column(SubbandMatrix& out, int b, const float* x) {
  for (int k = 0; k < kBandSamples; ++k) out[k][b] = x[k];
}

void store_scaled(SubbandMatrix& out, int b, const Samples& q, const PartFactors& pf, int res) {
  float x[kBandSamples];
  scaled_samples(q, pf, res, x);
  store_column(out, b, x);
}

void independent(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
                 SubbandMatrix& right, ZeroColumns* zero) {
  SubbandMatrix* out[2] = {&left, &right};
  for (int c = 0; c < 2; ++c) {
    uint32_t* known = zero != nullptr ? &zero->mask[c] : nullptr;
    const int res = fr.res[c][b];
    if (res == 0 || res < -1) {
      store_zero(*out[c], b, known);
    } else {
      store_scaled(*out[c], b, fr.q[c][b], factors(res, fr.idx[c][b], s), res);
      if (known != nullptr) *known &= ~(1u << b);
    }
  }
}

// Mid/side with one channel empty: both outputs are one product (rounding is symmetric, so the
// negated side is the negated float).
bool one_sided(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
               SubbandMatrix& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  const int c = rl == 0 ? R : L;
  const int res = fr.res[c][b];
  if ((rl != 0 && rr != 0) || res < -1 || res == 0) return false;
  float x[kBandSamples];
  scaled_samples(fr.q[c][b], factors(res, fr.idx[c][b], s), res, x);
  const float sign = c == R ? -1.0f : 1.0f;  // L = s, R = -s; or L = R = m
  for (int k = 0; k < kBandSamples; ++k) {
    left[k][b] = x[k];
    right[k][b] = sign * x[k];
  }
  return true;
}

// Resolutions whose products a double holds exactly (0 and the direction-only ones give 0).
bool exact_in_double(int res) {
  return res != -1 && res <= 7;
}

// The general rule in double where both channels' products are exact; false (nothing written)
// when a value needs the long double path.
bool joint_in_double(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
                     SubbandMatrix& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  if (!exact_in_double(rl) || !exact_in_double(rr)) return false;
  const int st = fr.st[b] & 15;
  const double cs = s.cos_dir[st], sn = s.sin_dir[st];
  const PartFactors fl = rl == 0 ? PartFactors{} : factors(rl, fr.idx[L][b], s);
  const PartFactors fr_ = rr == 0 ? PartFactors{} : factors(rr, fr.idx[R][b], s);
  const Samples& ql = fr.q[L][b];
  const Samples& qr = fr.q[R][b];
  double l[kBandSamples], r[kBandSamples];
  bool wide = false;
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const double m = ql[k] * static_cast<double>(fl.f[p]);
    const double x = qr[k] * static_cast<double>(fr_.f[p]);
    if (rr < -1) {
      l[k] = m * cs, r[k] = m * sn;
    } else if (rl < -1) {
      r[k] = x * cs, l[k] = x * sn;
    } else if (rl == 0) {
      l[k] = x, r[k] = -x;
    } else if (rr == 0) {
      l[k] = r[k] = m;
    } else {
      l[k] = m + x, r[k] = m - x;
    }
    wide |= needs_wide(l[k]) || needs_wide(r[k]);
  }
  if (wide) return false;
  for (int k = 0; k < kBandSamples; ++k) {
    left[k][b] = static_cast<float>(l[k]);
    right[k][b] = static_cast<float>(r[k]);
  }
  return true;
}

// The general rule with a stereo value: mid/side, or a direction from one channel.
void joint(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
           SubbandMatrix& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  const int st = fr.st[b] & 15;
  const Wide cs = s.cos_dir[st], sn = s.sin_dir[st];
  const PartFactors fl = rl == 0 ? PartFactors{} : factors(rl, fr.idx[L][b], s);
  const PartFactors fr_ = rr == 0 ? PartFactors{} : factors(rr, fr.idx[R][b], s);
  const Samples& ql = fr.q[L][b];
  const Samples& qr = fr.q[R][b];
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const Wide m = ql[k] * static_cast<Wide>(fl.f[p]);
    const Wide x = qr[k] * static_cast<Wide>(fr_.f[p]);
    Wide l, r;
    if (rr < -1) {
      l = m * cs, r = m * sn;
    } else if (rl < -1) {
      r = x * cs, l = x * sn;
    } else if (rl == 0) {
      l = x, r = -x;  // also 0 when both are empty
    } else if (rr == 0) {
      l = r = m;
    } else {
      l = m + x, r = m - x;
    }
    left[k][b] = static_cast<float>(l);
    right[k][b] = static_cast<float>(r);
  }
}

void intensity(const QuantFrame& fr, const StreamSetup& s, int b, SubbandMatrix& left,
               SubbandMatrix& right, ZeroColumns* zero) {
  const int rl = fr.res[L][b];
  if (rl == 0) {
    store_zero(left, b, zero != nullptr ? &zero->mask[L] : nullptr);
    store_zero(right, b, zero != nullptr ? &zero->mask[R] : nullptr);
    return;
  }
  if (zero != nullptr) zero->mask[L] &= ~(1u << b), zero->mask[R] &= ~(1u << b);
  const Wide scale = std::bit_cast<float>(kIntensityScaleBits);
  const Wide cc = s.cc[static_cast<std::size_t>(rl - kMinResolution)];
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const Wide q = fr.q[L][b][k] * cc;
    left[k][b] = static_cast<float>(q * scf_at(s, fr.idx[L][b][p]) * scale);
    right[k][b] = static_cast<float>(q * scf_at(s, fr.idx[R][b][p]) * scale);
  }
}

}  // namespace

void dequantise(const QuantFrame& fr, const StreamSetup& s, SubbandMatrix& left,
                SubbandMatrix& right, ZeroColumns* zero) {
  for (int b = 0; b <= s.max_band; ++b) {
    if (b >= s.intensity_start) {
      intensity(fr, s, b, left, right, zero);
    } else if (fr.st[b] == 0) {
      independent(fr, s, b, left, right, zero);
    } else {
      if (!one_sided(fr, s, b, left, right) && !joint_in_double(fr, s, b, left, right))
        joint(fr, s, b, left, right);
      if (zero != nullptr) zero->mask[L] &= ~(1u << b), zero->mask[R] &= ~(1u << b);
    }
  }
}

}  // namespace varq::dec

// Products and sums are carried in long double and rounded to float once, when stored. Where a
// double holds the product exactly (resolutions up to 7: 5-bit samples times the 48-bit factor)
// the faster double path gives the same floats. Elsewhere a value computed in double with one
// rounding from the same exact operands rounds to the same float unless it lands exactly on a
// midpoint between two floats (the only case where the second rounding can go the other way) or
// outside the normal float range; those rare parts are redone in long double.
#include <algorithm>
#include <bit>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

[[gnu::always_inline]] inline PartFactors factors(int res, const std::array<int8_t, 3>& idx,
                                                  const StreamSetup& s) {
  const double cc = s.cc[static_cast<std::size_t>(res - kMinResolution)];
  return {{cc * scf_at(s, idx[0]), cc * scf_at(s, idx[1]), cc * scf_at(s, idx[2])}};
}

#if !defined(__SSE2__)
// True when float(d) might differ from float of the exact value d was rounded from.
inline bool needs_wide(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const uint64_t exponent = bits >> 52 & 0x7FF;
  const bool midpoint = (bits & 0x1FFFFFFF) == 0x10000000;
  const bool outside = exponent - 897 > 253 && (bits << 1) != 0;
  return midpoint || outside;
}
#endif

// One value of band b, row k, in either layout.
inline float& cell(SubbandMatrix& m, int k, int b) {
  return m[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)];
}
inline float& cell(BandMatrix& m, int k, int b) {
  return m[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)];
}

// Writing a zero column touches 36 cache lines; columns known to be zero are left alone.
template <typename M>
void store_zero(M& out, int b, uint32_t* known) {
  const uint32_t bit = 1u << b;
  if (known != nullptr && (*known & bit) != 0) return;
  for (int k = 0; k < kBandSamples; ++k) cell(out, k, b) = 0.0f;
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

#if defined(__x86_64__) || defined(__i386__)
// needs_wide for four values at once.
__attribute__((target("avx2"))) inline __m256i needs_wide4(__m256d d) {
  const __m256i bits = _mm256_castpd_si256(d);
  const __m256i low = _mm256_and_si256(bits, _mm256_set1_epi64x(0x1FFFFFFF));
  const __m256i midpoint = _mm256_cmpeq_epi64(low, _mm256_set1_epi64x(0x10000000));
  const __m256d size = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
  const __m256d tiny = _mm256_and_pd(_mm256_cmp_pd(size, _mm256_set1_pd(0x1p-126), _CMP_LT_OS),
                                     _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_NEQ_UQ));
  const __m256d huge = _mm256_cmp_pd(size, _mm256_set1_pd(0x1p128), _CMP_GE_OS);
  return _mm256_or_si256(midpoint, _mm256_castpd_si256(_mm256_or_pd(tiny, huge)));
}

// Four products of samples and a factor in double.
__attribute__((target("avx2"))) inline __m256d products4(const int32_t* q, __m256d f) {
  return _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))), f);
}

// scaled_samples four lanes at a time; IEEE arithmetic gives the same values.
__attribute__((target("avx2"))) void scaled_samples_avx2(const Samples& q, const PartFactors& pf,
                                                         int res, float* out) {
  for (int p = 0; p < 3; ++p) {
    const int k0 = p * kPartSamples;
    const __m256d fv = _mm256_set1_pd(pf.f[p]);
    if (res >= 1 && res <= 7) {
      for (int k = k0; k < k0 + kPartSamples; k += 4)
        _mm_storeu_ps(out + k, _mm256_cvtpd_ps(products4(&q[k], fv)));
      continue;
    }
    __m256i wide = _mm256_setzero_si256();
    for (int k = k0; k < k0 + kPartSamples; k += 4) {
      const __m256d d = products4(&q[k], fv);
      wide = _mm256_or_si256(wide, needs_wide4(d));
      _mm_storeu_ps(out + k, _mm256_cvtpd_ps(d));
    }
    if (_mm256_movemask_epi8(wide) != 0) {
      const Wide fw = pf.f[p];
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k] = static_cast<float>(q[k] * fw);
    }
  }
}
#endif

// Scaled samples of one channel in row order, [36].
void scaled_samples_plain(const Samples& q, const PartFactors& pf, int res, float* out) {
  for (int p = 0; p < 3; ++p) {
    const int k0 = p * kPartSamples;
    const auto f = static_cast<double>(pf.f[p]);
    if (res >= 1 && res <= 7) {
#if defined(__SSE2__)
      // The loop below two lanes at a time; IEEE arithmetic gives the same values.
      const __m128d fv = _mm_set1_pd(f);
      for (int k = k0; k < k0 + kPartSamples; k += 4) {
        const __m128i qi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&q[k]));
        const __m128d lo = _mm_mul_pd(_mm_cvtepi32_pd(qi), fv);
        const __m128d hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(qi, qi)), fv);
        _mm_storeu_ps(out + k, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
      }
#else
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k] = static_cast<float>(q[k] * f);
#endif
    } else if (!part_in_double(&q[k0], f, &out[k0])) {
      const Wide fw = pf.f[p];
      for (int k = k0; k < k0 + kPartSamples; ++k) out[k] = static_cast<float>(q[k] * fw);
    }
  }
}

template <bool kAvx2>
void scaled_samples(const Samples& q, const PartFactors& pf, int res, float* out) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (kAvx2) return scaled_samples_avx2(q, pf, res, out);
#endif
  scaled_samples_plain(q, pf, res, out);
}

template <bool kAvx2>
void store_scaled(SubbandMatrix& out, int b, const Samples& q, const PartFactors& pf, int res) {
  float x[kBandSamples];
  scaled_samples<kAvx2>(q, pf, res, x);
  for (int k = 0; k < kBandSamples; ++k) out[k][b] = x[k];
}

template <bool kAvx2>
void store_scaled(BandMatrix& out, int b, const Samples& q, const PartFactors& pf, int res) {
  scaled_samples<kAvx2>(q, pf, res, out[static_cast<std::size_t>(b)].data());
}

template <bool kAvx2, typename M>
void independent(const QuantFrame& fr, const StreamSetup& s, int b, M& left, M& right,
                 ZeroColumns* zero) {
  M* out[2] = {&left, &right};
  for (int c = 0; c < 2; ++c) {
    uint32_t* known = zero != nullptr ? &zero->mask[c] : nullptr;
    const int res = fr.res[c][b];
    if (res == 0 || res < -1) {
      store_zero(*out[c], b, known);
    } else {
      store_scaled<kAvx2>(*out[c], b, fr.q[c][b], factors(res, fr.idx[c][b], s), res);
      if (known != nullptr) *known &= ~(1u << b);
    }
  }
}

// Mid/side with one channel empty: both outputs are one product (rounding is symmetric, so the
// negated side is the negated float).
template <bool kAvx2, typename M>
bool one_sided(const QuantFrame& fr, const StreamSetup& s, int b, M& left, M& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  const int c = rl == 0 ? R : L;
  const int res = fr.res[c][b];
  if ((rl != 0 && rr != 0) || res < -1 || res == 0) return false;
  float x[kBandSamples];
  scaled_samples<kAvx2>(fr.q[c][b], factors(res, fr.idx[c][b], s), res, x);
  const float sign = c == R ? -1.0f : 1.0f;  // L = s, R = -s; or L = R = m
  for (int k = 0; k < kBandSamples; ++k) {
    cell(left, k, b) = x[k];
    cell(right, k, b) = sign * x[k];
  }
  return true;
}

// Resolutions whose products a double holds exactly (0 and the direction-only ones give 0).
bool exact_in_double(int res) {
  return res != -1 && res <= 7;
}

enum class Joint { from_left, from_right, side_only, mid_only, mid_side };

// Which of the general rule's cases a band takes, in the order the rule tests them.
Joint joint_case(int rl, int rr) {
  if (rr < -1) return Joint::from_left;
  if (rl < -1) return Joint::from_right;
  if (rl == 0) return Joint::side_only;
  if (rr == 0) return Joint::mid_only;
  return Joint::mid_side;
}

// The products of one band in double, the case chosen once per band; false when a value needs
// the long double path. Both outputs in row order, [36].
#if defined(__x86_64__) || defined(__i386__)
// joint_rows four lanes at a time; IEEE arithmetic gives the same values.
template <Joint kCase>
__attribute__((target("avx2"))) bool joint_rows_avx2(const Samples& ql, const Samples& qr,
                                                     const PartFactors& fl, const PartFactors& fr,
                                                     double cs, double sn, float* l, float* r) {
  __m256i wide = _mm256_setzero_si256();
  const __m256d vcs = _mm256_set1_pd(cs), vsn = _mm256_set1_pd(sn);
  for (int p = 0; p < 3; ++p) {
    const __m256d a = _mm256_set1_pd(fl.f[p]), c = _mm256_set1_pd(fr.f[p]);
    for (int k = p * kPartSamples; k < (p + 1) * kPartSamples; k += 4) {
      const __m256d m = products4(&ql[k], a), x = products4(&qr[k], c);
      __m256d lv, rv;
      if constexpr (kCase == Joint::from_left) {
        lv = _mm256_mul_pd(m, vcs), rv = _mm256_mul_pd(m, vsn);
      } else if constexpr (kCase == Joint::from_right) {
        rv = _mm256_mul_pd(x, vcs), lv = _mm256_mul_pd(x, vsn);
      } else if constexpr (kCase == Joint::side_only) {
        lv = x, rv = _mm256_xor_pd(x, _mm256_set1_pd(-0.0));
      } else if constexpr (kCase == Joint::mid_only) {
        lv = rv = m;
      } else {
        lv = _mm256_add_pd(m, x), rv = _mm256_sub_pd(m, x);
      }
      wide = _mm256_or_si256(wide, _mm256_or_si256(needs_wide4(lv), needs_wide4(rv)));
      _mm_storeu_ps(l + k, _mm256_cvtpd_ps(lv));
      _mm_storeu_ps(r + k, _mm256_cvtpd_ps(rv));
    }
  }
  return _mm256_movemask_epi8(wide) == 0;
}
#endif

template <Joint kCase>
bool joint_rows(const Samples& ql, const Samples& qr, const PartFactors& fl, const PartFactors& fr,
                double cs, double sn, float* l, float* r) {
#if defined(__SSE2__)
  // The scalar code below, two lanes at a time; IEEE arithmetic gives the same values.
  __m128i wide = _mm_setzero_si128();
  const __m128d vcs = _mm_set1_pd(cs), vsn = _mm_set1_pd(sn);
  for (int p = 0; p < 3; ++p) {
    const __m128d a = _mm_set1_pd(fl.f[p]), c = _mm_set1_pd(fr.f[p]);
    for (int k = p * kPartSamples; k < (p + 1) * kPartSamples; k += 4) {
      const __m128i il = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ql[k]));
      const __m128i ir = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&qr[k]));
      const __m128d m[2] = {_mm_mul_pd(_mm_cvtepi32_pd(il), a),
                            _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(il, il)), a)};
      const __m128d x[2] = {_mm_mul_pd(_mm_cvtepi32_pd(ir), c),
                            _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(ir, ir)), c)};
      __m128d lv[2], rv[2];
      for (int h = 0; h < 2; ++h) {
        if constexpr (kCase == Joint::from_left) {
          lv[h] = _mm_mul_pd(m[h], vcs), rv[h] = _mm_mul_pd(m[h], vsn);
        } else if constexpr (kCase == Joint::from_right) {
          rv[h] = _mm_mul_pd(x[h], vcs), lv[h] = _mm_mul_pd(x[h], vsn);
        } else if constexpr (kCase == Joint::side_only) {
          lv[h] = x[h], rv[h] = _mm_xor_pd(x[h], _mm_set1_pd(-0.0));
        } else if constexpr (kCase == Joint::mid_only) {
          lv[h] = rv[h] = m[h];
        } else {
          lv[h] = _mm_add_pd(m[h], x[h]), rv[h] = _mm_sub_pd(m[h], x[h]);
        }
        wide = _mm_or_si128(wide, _mm_or_si128(needs_wide2(lv[h]), needs_wide2(rv[h])));
      }
      _mm_storeu_ps(l + k, _mm_movelh_ps(_mm_cvtpd_ps(lv[0]), _mm_cvtpd_ps(lv[1])));
      _mm_storeu_ps(r + k, _mm_movelh_ps(_mm_cvtpd_ps(rv[0]), _mm_cvtpd_ps(rv[1])));
    }
  }
  return _mm_movemask_epi8(wide) == 0;
#else
  bool wide = false;
  for (int k = 0; k < kBandSamples; ++k) {
    const int p = k / kPartSamples;
    const double m = ql[k] * fl.f[p];
    const double x = qr[k] * fr.f[p];
    double lk, rk;
    if constexpr (kCase == Joint::from_left) {
      lk = m * cs, rk = m * sn;
    } else if constexpr (kCase == Joint::from_right) {
      rk = x * cs, lk = x * sn;
    } else if constexpr (kCase == Joint::side_only) {
      lk = x, rk = -x;
    } else if constexpr (kCase == Joint::mid_only) {
      lk = rk = m;
    } else {
      lk = m + x, rk = m - x;
    }
    wide |= needs_wide(lk) || needs_wide(rk);
    l[k] = static_cast<float>(lk);
    r[k] = static_cast<float>(rk);
  }
  return !wide;
#endif
}

// The general rule in double where both channels' products are exact; false when a value needs
// the long double path, whose values then replace all of l and r.
template <bool kAvx2, Joint kCase>
bool joint_rows_for(const Samples& ql, const Samples& qr, const PartFactors& fl,
                    const PartFactors& fr, double cs, double sn, float* l, float* r) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (kAvx2) return joint_rows_avx2<kCase>(ql, qr, fl, fr, cs, sn, l, r);
#endif
  return joint_rows<kCase>(ql, qr, fl, fr, cs, sn, l, r);
}

template <bool kAvx2, typename M>
bool joint_in_double(const QuantFrame& fr, const StreamSetup& s, int b, M& left, M& right) {
  const int rl = fr.res[L][b], rr = fr.res[R][b];
  if (!exact_in_double(rl) || !exact_in_double(rr)) return false;
  const int st = fr.st[b] & 15;
  const double cs = s.cos_dir[st], sn = s.sin_dir[st];
  const PartFactors fl = rl == 0 ? PartFactors{} : factors(rl, fr.idx[L][b], s);
  const PartFactors fr_ = rr == 0 ? PartFactors{} : factors(rr, fr.idx[R][b], s);
  const Samples& ql = fr.q[L][b];
  const Samples& qr = fr.q[R][b];
  // Band-ordered rows are written in place: where the long double path is needed after all, it
  // writes every value again.
  constexpr bool kInPlace = std::is_same_v<M, BandMatrix>;
  float tl[kInPlace ? 1 : kBandSamples], tr[kInPlace ? 1 : kBandSamples];
  float* l = tl;
  float* r = tr;
  if constexpr (kInPlace) {
    l = left[static_cast<std::size_t>(b)].data();
    r = right[static_cast<std::size_t>(b)].data();
  }
  bool ok = false;
  switch (joint_case(rl, rr)) {
    case Joint::from_left:
      ok = joint_rows_for<kAvx2, Joint::from_left>(ql, qr, fl, fr_, cs, sn, l, r);
      break;
    case Joint::from_right:
      ok = joint_rows_for<kAvx2, Joint::from_right>(ql, qr, fl, fr_, cs, sn, l, r);
      break;
    case Joint::side_only:
      ok = joint_rows_for<kAvx2, Joint::side_only>(ql, qr, fl, fr_, cs, sn, l, r);
      break;
    case Joint::mid_only:
      ok = joint_rows_for<kAvx2, Joint::mid_only>(ql, qr, fl, fr_, cs, sn, l, r);
      break;
    case Joint::mid_side:
      ok = joint_rows_for<kAvx2, Joint::mid_side>(ql, qr, fl, fr_, cs, sn, l, r);
      break;
  }
  if (!ok) return false;
  if constexpr (!kInPlace)
    for (int k = 0; k < kBandSamples; ++k) {
      cell(left, k, b) = l[k];
      cell(right, k, b) = r[k];
    }
  return true;
}

// The general rule with a stereo value: mid/side, or a direction from one channel.
template <typename M>
void joint(const QuantFrame& fr, const StreamSetup& s, int b, M& left, M& right) {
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
    cell(left, k, b) = static_cast<float>(l);
    cell(right, k, b) = static_cast<float>(r);
  }
}

template <typename M>
void intensity(const QuantFrame& fr, const StreamSetup& s, int b, M& left, M& right,
               ZeroColumns* zero) {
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
    cell(left, k, b) = static_cast<float>(q * scf_at(s, fr.idx[L][b][p]) * scale);
    cell(right, k, b) = static_cast<float>(q * scf_at(s, fr.idx[R][b][p]) * scale);
  }
}

template <bool kAvx2, typename M>
void dequantise_into(const QuantFrame& fr, const StreamSetup& s, M& left, M& right,
                     ZeroColumns* zero) {
  for (int b = 0; b <= s.max_band; ++b) {
    if (b >= s.intensity_start) {
      intensity(fr, s, b, left, right, zero);
    } else if (fr.st[b] == 0) {
      independent<kAvx2>(fr, s, b, left, right, zero);
    } else {
      if (!one_sided<kAvx2>(fr, s, b, left, right) &&
          !joint_in_double<kAvx2>(fr, s, b, left, right))
        joint(fr, s, b, left, right);
      if (zero != nullptr) zero->mask[L] &= ~(1u << b), zero->mask[R] &= ~(1u << b);
    }
  }
}

}  // namespace

void dequantise(const QuantFrame& fr, const StreamSetup& s, SubbandMatrix& left,
                SubbandMatrix& right, ZeroColumns* zero) {
  dequantise_into<false>(fr, s, left, right, zero);
}

void dequantise(const QuantFrame& fr, const StreamSetup& s, BandMatrix& left, BandMatrix& right,
                ZeroColumns* zero) {
  dequantise_into<false>(fr, s, left, right, zero);
}

namespace {
void dequantise_avx2(const QuantFrame& fr, const StreamSetup& s, BandMatrix& left,
                     BandMatrix& right, ZeroColumns* zero) {
  dequantise_into<true>(fr, s, left, right, zero);
}
}  // namespace

DequantiseFn dequantise_function(SynthesisVariant v) {
#if defined(__x86_64__) || defined(__i386__)
  // Wider lanes have no variant of their own here.
  if (v == SynthesisVariant::avx2 || v == SynthesisVariant::avx512) return dequantise_avx2;
#endif
  (void)v;
  return dequantise;
}

}  // namespace varq::dec

// Vector variants of the windowing step; the transform is the shared scalar one, and every sum
// runs in the plain code's order so the samples are identical.
#include <algorithm>

#include "decoder/synthesis_dct.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace varq::dec {
namespace {

// Window in lane order: [group][tap][lane] for groups of L adjacent outputs.
template <int L>
struct LaneWindow {
  alignas(64) float w[32 / L][16][L];
  LaneWindow() {
    const auto& t = window_by_tap();
    for (int g = 0; g < 32 / L; ++g)
      for (int m = 0; m < 16; ++m)
        for (int l = 0; l < L; ++l) w[g][m][l] = t[32 * m + L * g + l];
  }
};

const LaneWindow<4>& window4() {
  static const LaneWindow<4> w;
  return w;
}
const LaneWindow<8>& window8() {
  static const LaneWindow<8> w;
  return w;
}

// Goes lane by lane through the scalar counter, so a vector with one value out of range adds one,
// not its lane count.
void note_lanes(const int32_t* s, int n, Overdrive& od) {
  for (int i = 0; i < n; ++i)
    if (s[i] > 32767 || s[i] < -32768) note_overdrive(s[i], od);
}

// Four groups of four outputs at a time, each with separate sums of its even and odd taps:
// eight independent chains hide the adder latency, and every lane still adds in the plain
// code's order.
__attribute__((target("sse2"))) void window_half4(const LaneWindow<4>& win, const float* v, int g0,
                                                  __m128* acc) {
  // Named accumulators stay in registers; an array of them would go through memory.
  __m128 e0 = _mm_setzero_ps(), e1 = e0, e2 = e0, e3 = e0, o0 = e0, o1 = e0, o2 = e0, o3 = e0;
  // The same reads as in the plain code, shifted by 4 * g0: with g0 = 4 the four groups are
  // outputs 16 to 31. The ring position is a multiple of 64 and the array is aligned, so aligned
  // loads are allowed.
  for (int m = 0; m < 16; m += 2) {
    const float* ve = v + 64 * m + 4 * g0;
    const float* vo = v + 64 * (m + 1) + 32 + 4 * g0;
    auto tap = [&](const float* vm, int g, int t) {
      return _mm_mul_ps(_mm_load_ps(&win.w[g0 + g][t][0]), _mm_load_ps(vm + 4 * g));
    };
    e0 = _mm_add_ps(e0, tap(ve, 0, m));
    e1 = _mm_add_ps(e1, tap(ve, 1, m));
    e2 = _mm_add_ps(e2, tap(ve, 2, m));
    e3 = _mm_add_ps(e3, tap(ve, 3, m));
    o0 = _mm_add_ps(o0, tap(vo, 0, m + 1));
    o1 = _mm_add_ps(o1, tap(vo, 1, m + 1));
    o2 = _mm_add_ps(o2, tap(vo, 2, m + 1));
    o3 = _mm_add_ps(o3, tap(vo, 3, m + 1));
  }
  // Even and odd sums are joined only here, as in the plain code; adding them earlier would round
  // differently.
  acc[0] = _mm_add_ps(e0, o0);
  acc[1] = _mm_add_ps(e1, o1);
  acc[2] = _mm_add_ps(e2, o2);
  acc[3] = _mm_add_ps(e3, o3);
}

// Two halves of 16 outputs fill the eight vectors, so out[g] holds outputs 4 * g to 4 * g + 3 as
// rounded but not yet saturated integers.
__attribute__((target("sse2"))) void window_row4(const LaneWindow<4>& win, const float* v,
                                                 __m128i* out) {
  __m128 acc[8];
  window_half4(win, v, 0, acc);
  window_half4(win, v, 4, acc + 4);
  const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
  for (int g = 0; g < 8; ++g) {
    const __m128 y = _mm_mul_ps(acc[g], scale);
    // The max instruction returns its second operand when y is NaN, so the limit has to stand
    // second. Without the upper limit, values from 2^31 up would convert to the most negative
    // integer and flip the sign of a loud sample.
    const __m128 c = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(kRoundLow)), _mm_set1_ps(kRoundHigh));
    out[g] = _mm_cvtps_epi32(c);
  }
}

// Has to see the 32-bit values before they are packed, because packing saturates and the true
// magnitude is lost. The lanes are stored to memory only if at least one is out of range.
__attribute__((target("sse2"))) void check4(__m128i s, Overdrive& od) {
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi32(s, _mm_set1_epi32(32767)),
                                   _mm_cmplt_epi32(s, _mm_set1_epi32(-32768)));
  if (_mm_movemask_epi8(out) != 0) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), s);
    note_lanes(lanes, 4, od);
  }
}

// Four rows through the transform at once, one row per lane.
__attribute__((target("sse2"))) void matrix_rows4(const SubbandMatrix& in, int r0, int rows,
                                                  detail::RowVectors& out) {
  __m128 t[32];
  for (int q = 0; q < 8; ++q) {
    __m128 c[4];
    // Lanes beyond rows repeat row r0, which keeps the load inside the matrix; their results are
    // not stored below.
    for (int l = 0; l < 4; ++l) c[l] = _mm_loadu_ps(&in[r0 + (l < rows ? l : 0)][4 * q]);
    // Before this, c[l] holds four neighbouring bands of one row; afterwards it holds band 4 * q +
    // l of all four rows. That makes t[k] band k, the layout the shared transform expects of its
    // elements.
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int l = 0; l < 4; ++l) t[4 * q + l] = c[l];
  }
  detail::dct<32>(t, detail::dct_factors());
  __m128 v[64];
  detail::v_from_dct(t, v);
  // Transposes back, so that each row's 64 values lie together again.
  for (int q = 0; q < 16; ++q) {
    __m128 c[4] = {v[4 * q], v[4 * q + 1], v[4 * q + 2], v[4 * q + 3]};
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int l = 0; l < rows; ++l) _mm_storeu_ps(&out[r0 + l][4 * q], c[l]);
  }
}

// advance_ring with a vector copy: the library's block copy is slow for this size on some
// processors.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void advance_ring_avx2(
    SynthesisChannel& s) {
  s.pos -= 64;
  if (s.pos < 0) {
    s.pos += kRingSize;
    float* v = s.v.data();
    for (int i = 0; i < kMirror; i += 32) {
      for (int j = 0; j < 32; j += 8)
        _mm256_store_ps(v + kRingSize + i + j, _mm256_load_ps(v + i + j));
      // Keeps the compiler from turning the loop back into the block copy.
      asm volatile("" ::: "memory");
    }
  }
}

// Transposes in three steps, because the unpack and shuffle instructions work inside each 128-bit
// half. Unpacking pairs two rows, and the shuffle joins two pairs: u[0] then has column 0 of rows
// 0 to 3 in its low half and column 4 in its high half. The final permute joins it with u[4], the
// same columns of rows 4 to 7, so that r[0] is column 0 and r[4] column 4.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void transpose8(__m256* r) {
  __m256 t[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
  }
  __m256 u[8];
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
    u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
    u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
    u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
  }
}

// Eight rows through the transform at once, one row per lane.
__attribute__((target("avx2"))) void matrix_rows8(const SubbandMatrix& in, int r0,
                                                  std::array<float, 64>* out) {
  __m256 t[32];
  for (int q = 0; q < 4; ++q) {
    __m256 c[8];
    for (int l = 0; l < 8; ++l) c[l] = _mm256_loadu_ps(&in[r0 + l][8 * q]);
    transpose8(c);
    for (int l = 0; l < 8; ++l) t[8 * q + l] = c[l];
  }
  detail::dct<32>(t, detail::dct_factors());
  __m256 v[64];
  detail::v_from_dct(t, v);
  for (int q = 0; q < 8; ++q) {
    __m256 c[8];
    for (int l = 0; l < 8; ++l) c[l] = v[8 * q + l];
    transpose8(c);
    for (int l = 0; l < 8; ++l) _mm256_storeu_ps(&out[l][8 * q], c[l]);
  }
}

}  // namespace

namespace detail {

__attribute__((target("sse2"))) void matrix_rows_sse2(const SubbandMatrix& in, RowVectors& out) {
  // 36 rows divide evenly into nine groups of four, so no lane is left unused.
  for (int r = 0; r < kRows; r += 4) matrix_rows4(in, r, 4, out);
}

__attribute__((target("avx2"))) void matrix_rows_avx2(const SubbandMatrix& in, RowVectors& out) {
  for (int r = 0; r + 8 <= kRows; r += 8) matrix_rows8(in, r, &out[r]);
  matrix_rows4(in, 32, 4, out);
}

}  // namespace detail

namespace {

// The window of synthesise_sse2 over a frame's V vectors.
__attribute__((target("sse2"))) void window_rows_sse2(PcmBlock& out, int channel,
                                                      SynthesisChannel& s,
                                                      const detail::RowVectors& rows,
                                                      Overdrive& od) {
  const auto& win = window4();
  const __m128i keep = _mm_set1_epi32(channel == 0 ? static_cast<int32_t>(0xFFFF0000u) : 0xFFFF);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < kRows; ++r) {
    advance_ring(s);
    float* v = s.v.data() + s.pos;
    for (int i = 0; i < 64; i += 4) _mm_store_ps(v + i, _mm_loadu_ps(&rows[r][i]));
    __m128i rounded[8];
    window_row4(win, v, rounded);
    for (int g = 0; g < 8; g += 2) {
      const __m128i a = rounded[g];
      const __m128i b = rounded[g + 1];
      check4(a, od);
      check4(b, od);
      const __m128i s16 = _mm_packs_epi32(a, b);
      __m128i lo = channel == 0 ? _mm_unpacklo_epi16(s16, zero) : _mm_unpacklo_epi16(zero, s16);
      __m128i hi = channel == 0 ? _mm_unpackhi_epi16(s16, zero) : _mm_unpackhi_epi16(zero, s16);
      auto* dst = reinterpret_cast<__m128i*>(out.data() + 2 * (32 * r + 4 * g));
      _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(dst), keep), lo));
      _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(dst + 1), keep), hi));
    }
  }
}

// Four rows of band-ordered input through the transform, as matrix_rows4 without the
// transposition on the way in.
__attribute__((target("sse2"))) void band_rows4_sse2(const BandMatrix& in, int r0,
                                                     detail::RowVectors& out) {
  __m128 t[32];
  for (int b = 0; b < 32; ++b) t[b] = _mm_loadu_ps(&in[b][r0]);
  detail::dct<32>(t, detail::dct_factors());
  __m128 v[64];
  detail::v_from_dct(t, v);
  for (int q = 0; q < 16; ++q) {
    __m128 c[4] = {v[4 * q], v[4 * q + 1], v[4 * q + 2], v[4 * q + 3]};
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int l = 0; l < 4; ++l) _mm_storeu_ps(&out[r0 + l][4 * q], c[l]);
  }
}

}  // namespace

__attribute__((target("sse2"))) void synthesise_sse2(PcmBlock& out, int channel,
                                                     SynthesisChannel& s, const SubbandMatrix& in,
                                                     Overdrive& od) {
  detail::RowVectors rows;  // every entry written below
  detail::matrix_rows_sse2(in, rows);
  window_rows_sse2(out, channel, s, rows, od);
}

__attribute__((target("sse2"))) void synthesise_stereo_sse2(PcmBlock& out, SynthesisChannel (&s)[2],
                                                            const BandMatrix (&in)[2],
                                                            Overdrive& od) {
  for (int c = 0; c < 2; ++c) {
    detail::RowVectors rows;  // every entry written below
    for (int r = 0; r < kRows; r += 4) band_rows4_sse2(in[c], r, rows);
    window_rows_sse2(out, c, s[c], rows, od);
  }
}

// Needs a processor with AVX2. One pass of the tap loop covers all 32 outputs with four vectors of
// eight, where the SSE2 version makes two passes of 16.
__attribute__((target("avx2"))) void synthesise_avx2(PcmBlock& out, int channel,
                                                     SynthesisChannel& s, const SubbandMatrix& in,
                                                     Overdrive& od) {
  const auto& win = window8();
  const __m256i keep = _mm256_set1_epi32(channel == 0 ? static_cast<int32_t>(0xFFFF0000u) : 0xFFFF);
  const __m256i hi_limit = _mm256_set1_epi32(32767), lo_limit = _mm256_set1_epi32(-32768);
  detail::RowVectors rows;  // every entry written below
  detail::matrix_rows_avx2(in, rows);
  for (int r = 0; r < kRows; ++r) {
    advance_ring_avx2(s);
    float* v = s.v.data() + s.pos;
    for (int i = 0; i < 64; i += 8) _mm256_store_ps(v + i, _mm256_loadu_ps(&rows[r][i]));
    // Even and odd taps apart, as in the plain code; named sums stay in registers.
    __m256 e0 = _mm256_setzero_ps(), e1 = e0, e2 = e0, e3 = e0, o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    for (int m = 0; m < 16; m += 2) {
      const float* ve = v + 64 * m;
      const float* vo = v + 64 * (m + 1) + 32;
      // Multiply and add stay separate instructions: a fused one rounds once instead of twice and
      // would no longer match the plain code bit for bit.
      e0 = _mm256_add_ps(e0, _mm256_mul_ps(_mm256_load_ps(&win.w[0][m][0]), _mm256_load_ps(ve)));
      e1 =
          _mm256_add_ps(e1, _mm256_mul_ps(_mm256_load_ps(&win.w[1][m][0]), _mm256_load_ps(ve + 8)));
      e2 = _mm256_add_ps(e2,
                         _mm256_mul_ps(_mm256_load_ps(&win.w[2][m][0]), _mm256_load_ps(ve + 16)));
      e3 = _mm256_add_ps(e3,
                         _mm256_mul_ps(_mm256_load_ps(&win.w[3][m][0]), _mm256_load_ps(ve + 24)));
      o0 =
          _mm256_add_ps(o0, _mm256_mul_ps(_mm256_load_ps(&win.w[0][m + 1][0]), _mm256_load_ps(vo)));
      o1 = _mm256_add_ps(
          o1, _mm256_mul_ps(_mm256_load_ps(&win.w[1][m + 1][0]), _mm256_load_ps(vo + 8)));
      o2 = _mm256_add_ps(
          o2, _mm256_mul_ps(_mm256_load_ps(&win.w[2][m + 1][0]), _mm256_load_ps(vo + 16)));
      o3 = _mm256_add_ps(
          o3, _mm256_mul_ps(_mm256_load_ps(&win.w[3][m + 1][0]), _mm256_load_ps(vo + 24)));
    }
    const __m256 acc[4] = {_mm256_add_ps(e0, o0), _mm256_add_ps(e1, o1), _mm256_add_ps(e2, o2),
                           _mm256_add_ps(e3, o3)};
    for (int g = 0; g < 4; ++g) {
      const __m256 y = _mm256_mul_ps(acc[g], _mm256_set1_ps(1.0f / 65536.0f));
      // The same limits and operand order as in window_row4, so NaN again ends on the lower limit.
      const __m256i si = _mm256_cvtps_epi32(
          _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(kRoundLow)), _mm256_set1_ps(kRoundHigh)));
      // AVX2 has no integer less-than comparison, so the lower test swaps its operands. It uses si
      // before clamping, since the statistics need the full magnitude.
      const __m256i over =
          _mm256_or_si256(_mm256_cmpgt_epi32(si, hi_limit), _mm256_cmpgt_epi32(lo_limit, si));
      if (_mm256_movemask_epi8(over) != 0) {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), si);
        note_lanes(lanes, 8, od);
      }
      // Clamping in 32 bits leaves each output in the lane of its own pair; the 256-bit pack would
      // work per 128-bit half and need reordering.
      __m256i c = _mm256_min_epi32(_mm256_max_epi32(si, lo_limit), hi_limit);
      // The mask removes the sign extension that would spill into the right sample: -1 becomes
      // 0x0000FFFF. For channel 1 the shift gives 0xFFFF0000.
      c = channel == 0 ? _mm256_and_si256(c, _mm256_set1_epi32(0xFFFF)) : _mm256_slli_epi32(c, 16);
      // Each group is eight pairs, 32 bytes, so one store covers it. The load and store are
      // unaligned because the block is only an array of 16-bit values.
      auto* dst = reinterpret_cast<__m256i*>(out.data() + 2 * (32 * r + 8 * g));
      _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(dst), keep), c));
    }
  }
}

namespace {

// One group of eight outputs of two successive rows for both channels, even and odd taps apart
// as in the plain code: each window load serves four sums. v: left rows r, r + 1, right rows r,
// r + 1; acc the same order.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void window_quad8(
    const LaneWindow<8>& win, const float* const* v, int g, __m256* acc) {
  __m256 e[4], o[4];
  for (int i = 0; i < 4; ++i) e[i] = o[i] = _mm256_setzero_ps();
  for (int m = 0; m < 16; m += 2) {
    const int ke = 64 * m + 8 * g, ko = 64 * (m + 1) + 32 + 8 * g;
    __m256 we = _mm256_load_ps(&win.w[g][m][0]);
    __m256 wo = _mm256_load_ps(&win.w[g][m + 1][0]);
    // Kept in registers: the compiler would otherwise load them again for every product, and
    // loads are what this loop waits for.
    asm("" : "+x"(we), "+x"(wo));
    for (int i = 0; i < 4; ++i) {
      e[i] = _mm256_add_ps(e[i], _mm256_mul_ps(we, _mm256_load_ps(v[i] + ke)));
      o[i] = _mm256_add_ps(o[i], _mm256_mul_ps(wo, _mm256_load_ps(v[i] + ko)));
    }
  }
  for (int i = 0; i < 4; ++i) acc[i] = _mm256_add_ps(e[i], o[i]);
}

// Eight rows of band-ordered input through the transform, one row per lane: the same
// operations as matrix_rows8 without the transposition on the way in. Lanes 0...3 come from
// rows r0... of `a`, lanes 4...7 from rows r4... of `b` (the last four rows of both channels
// thus take one pass).
__attribute__((target("avx2"))) void band_rows8(const BandMatrix& a, int r0, const BandMatrix& b,
                                                int r4, float* const* lo, float* const* hi,
                                                const float* factors) {
  __m256 t[32];
#pragma GCC unroll 32
  for (int k = 0; k < 32; ++k)
    t[k] = _mm256_set_m128(_mm_loadu_ps(&b[k][r4]), _mm_loadu_ps(&a[k][r0]));
  detail::dct<32>(t, factors);
  __m256 v[64];
  detail::v_from_dct(t, v);
  for (int q = 0; q < 8; ++q) {
    __m256 c[8];
    for (int l = 0; l < 8; ++l) c[l] = v[8 * q + l];
    transpose8(c);
    for (int l = 0; l < 4; ++l) _mm256_store_ps(lo[l] + 8 * q, c[l]);
    for (int l = 0; l < 4; ++l) _mm256_store_ps(hi[l] + 8 * q, c[4 + l]);
  }
}

// The mirrored tail after a wrap, with vector moves.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void mirror_avx2(float* v) {
  for (int i = 0; i < kMirror; i += 32) {
    for (int j = 0; j < 32; j += 8)
      _mm256_store_ps(v + kRingSize + i + j, _mm256_load_ps(v + i + j));
    // Keeps the compiler from turning the loop back into the block copy.
    asm volatile("" ::: "memory");
  }
}

// Rounded, limited and counted as in synthesise_avx2.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i round8(__m256 acc,
                                                                             Overdrive& od) {
  const __m256 y = _mm256_mul_ps(acc, _mm256_set1_ps(1.0f / 65536.0f));
  // Without the limits first: a value they would change, or a NaN, converts to the lowest
  // integer, which the range test finds.
  __m256i si = _mm256_cvtps_epi32(y);
  const __m256i over = _mm256_or_si256(_mm256_cmpgt_epi32(si, _mm256_set1_epi32(32767)),
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), si));
  if (_mm256_movemask_epi8(over) != 0) {
    si = _mm256_cvtps_epi32(
        _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(kRoundLow)), _mm256_set1_ps(kRoundHigh)));
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), si);
    note_lanes(lanes, 8, od);
  }
  return si;
}

// How the stereo kernels store a group of eight outputs of one row, left and right sums: rounded
// to 16 bits and counted, or kept as float.
struct Pcm8 {
  int16_t* out;
  Overdrive& od;
  __m256i interleave;
  [[gnu::always_inline]] __attribute__((target("avx2"))) void put(int row, int g, __m256 left,
                                                                  __m256 right) {
    const __m256i l = round8(left, od), rr = round8(right, od);
    const __m256i pairs = _mm256_shuffle_epi8(_mm256_packs_epi32(l, rr), interleave);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * (32 * row + 8 * g)), pairs);
  }
};

struct Float8 {
  float* out;
  [[gnu::always_inline]] __attribute__((target("avx2"))) void put(int row, int g, __m256 left,
                                                                  __m256 right) {
    const __m256 scale = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256 l = _mm256_mul_ps(left, scale), r = _mm256_mul_ps(right, scale);
    const __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);
    float* at = out + 2 * (32 * row + 8 * g);
    _mm256_storeu_ps(at, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
};

template <typename Out>
__attribute__((target("avx2"))) void stereo_avx2(Out out, SynthesisChannel (&s)[2],
                                                 const BandMatrix (&in)[2]) {
  // Fetched once: a call inside the transforms would send their sums through memory.
  const float* factors = detail::dct_factors();
  const auto& win = window8();
  // Eight rows at a time through the transform, their vectors written straight into the ring:
  // the ring has room for eight vectors beyond the sixteen the windows read. A wrap's mirror
  // copy comes after the vectors before it are in place; those after it lie above the part
  // that is mirrored.
  for (int r0 = 0; r0 < kRows; r0 += 8) {
    const int n = std::min(8, kRows - r0);
    float* at[2][8];
    bool wrapped[2] = {false, false};
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) {
        s[c].pos -= 64;
        if (s[c].pos < 0) s[c].pos += kRingSize, wrapped[c] = true;
        at[c][i] = s[c].v.data() + s[c].pos;
      }
    if (n == 8) {
      for (int c = 0; c < 2; ++c) band_rows8(in[c], r0, in[c], r0 + 4, at[c], at[c] + 4, factors);
    } else {
      band_rows8(in[0], r0, in[1], r0, at[0], at[1], factors);
    }
    for (int c = 0; c < 2; ++c)
      if (wrapped[c]) mirror_avx2(s[c].v.data());
    // Two rows at a time.
    for (int r = r0; r < r0 + n; r += 2) {
      const float* v[4] = {at[0][r - r0], at[0][r - r0 + 1], at[1][r - r0], at[1][r - r0 + 1]};
      for (int g = 0; g < 4; ++g) {
        __m256 acc[4];
        window_quad8(win, v, g, acc);
        for (int i = 0; i < 2; ++i) out.put(r + i, g, acc[i], acc[2 + i]);
      }
    }
  }
}

}  // namespace

__attribute__((target("avx2"))) void synthesise_stereo_avx2(PcmBlock& out, SynthesisChannel (&s)[2],
                                                            const BandMatrix (&in)[2],
                                                            Overdrive& od) {
  if (s[0].pos != s[1].pos) {  // rings that were not reset together
    SubbandMatrix m;
    for (int c = 0; c < 2; ++c) {
      to_rows(in[c], m);
      synthesise_avx2(out, c, s[c], m, od);
    }
    return;
  }
  // After the saturating pack a lane holds left 0...3, right 0...3; this interleaves them.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  stereo_avx2(Pcm8{out.data(), od, interleave}, s, in);
}

__attribute__((target("avx2"))) void synthesise_stereo_float_avx2(FloatBlock& out,
                                                                  SynthesisChannel (&s)[2],
                                                                  const BandMatrix (&in)[2]) {
  if (s[0].pos != s[1].pos) {
    synthesise_stereo_float_plain(out, s, in);
    return;
  }
  stereo_avx2(Float8{out.data()}, s, in);
}

namespace {

// Two groups of sixteen outputs: the window of the sixteen-lane kernel.
const LaneWindow<16>& window16() {
  static const LaneWindow<16> w;
  return w;
}

// GCC 12's AVX-512 intrinsics start from a self-initialised undefined value, which it then
// reports as (maybe) uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define VARQ_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2")))

[[gnu::always_inline]] VARQ_AVX512 inline void transpose16(__m512* r) {
  __m512 t[16];
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
  }
  __m512 u[16];
  for (int i = 0; i < 4; ++i) {
    u[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
    u[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
    u[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
    u[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
  }
  // u[4 i + j] holds rows 4 i...4 i + 3 of columns j, 4 + j, 8 + j, 12 + j, one per quarter.
  for (int j = 0; j < 4; ++j) {
    const __m512 x = _mm512_shuffle_f32x4(u[j], u[4 + j], 0x88);
    const __m512 y = _mm512_shuffle_f32x4(u[j], u[4 + j], 0xDD);
    const __m512 x2 = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0x88);
    const __m512 y2 = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0xDD);
    r[j] = _mm512_shuffle_f32x4(x, x2, 0x88);
    r[8 + j] = _mm512_shuffle_f32x4(x, x2, 0xDD);
    r[4 + j] = _mm512_shuffle_f32x4(y, y2, 0x88);
    r[12 + j] = _mm512_shuffle_f32x4(y, y2, 0xDD);
  }
}

// Eight rows of each channel through the transform, one row per lane: lanes 0...7 rows r0...
// of `a`, lanes 8...15 the same rows of `b`; the same operations per row as band_rows8. Only
// the 32 outputs are transposed; each row's V, their copies, negations and zero, is made from
// its two halves.
VARQ_AVX512 void band_rows16(const BandMatrix& a, const BandMatrix& b, int r0, float* const* lo,
                             float* const* hi, const float* factors) {
  __m512 t[32];
#pragma GCC unroll 32
  for (int k = 0; k < 32; ++k)
    t[k] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(&a[k][r0])),
                              _mm256_loadu_ps(&b[k][r0]), 1);
  detail::dct<32>(t, factors);
  transpose16(t);
  transpose16(t + 16);
  const __m512 sign = _mm512_set1_ps(-0.0f);
  // V[17...31] = -t[31...17] after the zero; V[32...47] = -t[16...1].
  const __m512i down = _mm512_setr_epi32(0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m512i across = _mm512_setr_epi32(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  for (int l = 0; l < 16; ++l) {
    float* v = l < 8 ? lo[l] : hi[l - 8];
    const __m512 t0 = t[l], t16 = t[16 + l];
    const __m512 n0 = _mm512_xor_ps(t0, sign), n16 = _mm512_xor_ps(t16, sign);
    _mm512_store_ps(v, t16);
    _mm512_store_ps(v + 16, _mm512_maskz_permutexvar_ps(0xFFFE, down, n16));
    _mm512_store_ps(v + 32, _mm512_permutex2var_ps(n0, across, n16));
    _mm512_store_ps(v + 48, n0);
  }
}

// One group of sixteen outputs of R successive rows of both channels, even and odd taps apart:
// each window load serves 2 R sums. v: left rows, then right rows; acc the same order.
template <int R>
[[gnu::always_inline]] VARQ_AVX512 inline void window_rows16(const LaneWindow<16>& win,
                                                             const float* const* v, int g,
                                                             __m512* acc) {
  __m512 e[2 * R], o[2 * R];
  for (int i = 0; i < 2 * R; ++i) e[i] = o[i] = _mm512_setzero_ps();
  for (int m = 0; m < 16; m += 2) {
    const int ke = 64 * m + 16 * g, ko = 64 * (m + 1) + 32 + 16 * g;
    __m512 we = _mm512_load_ps(&win.w[g][m][0]);
    __m512 wo = _mm512_load_ps(&win.w[g][m + 1][0]);
    asm("" : "+v"(we), "+v"(wo));  // in registers, as in window_quad8
    for (int i = 0; i < 2 * R; ++i) {
      e[i] = _mm512_add_ps(e[i], _mm512_mul_ps(we, _mm512_load_ps(v[i] + ke)));
      o[i] = _mm512_add_ps(o[i], _mm512_mul_ps(wo, _mm512_load_ps(v[i] + ko)));
    }
  }
  for (int i = 0; i < 2 * R; ++i) acc[i] = _mm512_add_ps(e[i], o[i]);
}

// mirror_avx2 with sixteen-lane moves.
[[gnu::always_inline]] VARQ_AVX512 inline void mirror16(float* v) {
  for (int i = 0; i < kMirror; i += 64) {
    for (int j = 0; j < 64; j += 16)
      _mm512_store_ps(v + kRingSize + i + j, _mm512_load_ps(v + i + j));
    asm volatile("" ::: "memory");
  }
}

// Rounded and limited as in round8.
[[gnu::always_inline]] VARQ_AVX512 inline __m512i round16(__m512 acc) {
  const __m512 y = _mm512_mul_ps(acc, _mm512_set1_ps(1.0f / 65536.0f));
  return _mm512_cvtps_epi32(
      _mm512_min_ps(_mm512_max_ps(y, _mm512_set1_ps(kRoundLow)), _mm512_set1_ps(kRoundHigh)));
}

// Whether a lane of the eight values lies outside the 16-bit range: shifted up by 32768, it
// moves past 65535. One comparison of the largest shifted value instead of one per vector.
[[gnu::always_inline]] VARQ_AVX512 inline __m512i shifted_max16(__m512i a, __m512i b) {
  const __m512i k = _mm512_set1_epi32(32768);
  return _mm512_max_epu32(_mm512_add_epi32(a, k), _mm512_add_epi32(b, k));
}
[[gnu::always_inline]] VARQ_AVX512 inline bool beyond16(const __m512i* s) {
  const __m512i a = _mm512_max_epu32(shifted_max16(s[0], s[1]), shifted_max16(s[2], s[3]));
  const __m512i b = _mm512_max_epu32(shifted_max16(s[4], s[5]), shifted_max16(s[6], s[7]));
  return _mm512_cmpgt_epu32_mask(_mm512_max_epu32(a, b), _mm512_set1_epi32(65535)) != 0;
}

// A group that clips, done again from the start: the hot path then needs neither the sums nor
// the rounded values past the range test, and keeps them out of memory.
template <int R>
[[gnu::noinline, gnu::cold]] VARQ_AVX512 void clipped_group16(const LaneWindow<16>& win,
                                                              const float* const* v, int g,
                                                              int16_t* out, Overdrive& od,
                                                              __m512i interleave) {
  __m512 acc[2 * R];
  window_rows16<R>(win, v, g, acc);
  __m512i si[2 * R];
  alignas(64) int32_t lanes[16];
  for (int i = 0; i < 2 * R; ++i) {
    si[i] = round16(acc[i]);
    _mm512_store_si512(lanes, si[i]);
    note_lanes(lanes, 16, od);
  }
  for (int i = 0; i < R; ++i)
    _mm512_storeu_si512(out + 2 * 32 * i,
                        _mm512_shuffle_epi8(_mm512_packs_epi32(si[i], si[R + i]), interleave));
}

constexpr int kRows16 = 4;  // beyond16 takes the 2 R rounded vectors of a group

// How the sixteen-lane kernel stores a group of R rows of both channels, as Pcm8 and Float8.
struct Pcm16 {
  int16_t* out;
  Overdrive& od;
  __m512i interleave;
  template <int R>
  [[gnu::always_inline]] VARQ_AVX512 void put(const LaneWindow<16>& win, const float* const* v,
                                              int r, int g, const __m512* acc) {
    __m512i si[2 * R];
#pragma GCC unroll 8
    for (int i = 0; i < 2 * R; ++i) {
      // Without the limits: a value they would change, or a NaN, converts to the lowest
      // integer, which the range test finds.
      si[i] = _mm512_cvtps_epi32(_mm512_mul_ps(acc[i], _mm512_set1_ps(1.0f / 65536.0f)));
    }
    // One test for the lot: clipping is rare.
    if (beyond16(si)) {
      clipped_group16<R>(win, v, g, out + 2 * (32 * r + 16 * g), od, interleave);
      return;
    }
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) {
      const __m512i pairs = _mm512_shuffle_epi8(_mm512_packs_epi32(si[i], si[R + i]), interleave);
      _mm512_storeu_si512(out + 2 * (32 * (r + i) + 16 * g), pairs);
    }
  }
};

struct Float16 {
  float* out;
  template <int R>
  [[gnu::always_inline]] VARQ_AVX512 void put(const LaneWindow<16>&, const float* const*, int r,
                                              int g, const __m512* acc) {
    const __m512 scale = _mm512_set1_ps(1.0f / 65536.0f);
    // After the unpacks each 128-bit quarter holds two pairs; these gather them in order.
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i second =
        _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) {
      const __m512 l = _mm512_mul_ps(acc[i], scale), rt = _mm512_mul_ps(acc[R + i], scale);
      const __m512 lo = _mm512_unpacklo_ps(l, rt), hi = _mm512_unpackhi_ps(l, rt);
      float* at = out + 2 * (32 * (r + i) + 16 * g);
      _mm512_storeu_ps(at, _mm512_permutex2var_ps(lo, first, hi));
      _mm512_storeu_ps(at + 16, _mm512_permutex2var_ps(lo, second, hi));
    }
  }
};

// The stereo kernel in sixteen lanes: as stereo_avx2, with each channel's eight rows side by
// side in one transform, and four rows of both channels per window load.
template <typename Out>
VARQ_AVX512 void stereo_avx512(Out out, SynthesisChannel (&s)[2], const BandMatrix (&in)[2]) {
  constexpr int R = kRows16;
  // Fetched once: a call inside the transforms would send their sums through memory.
  const float* factors = detail::dct_factors();
  const auto& win = window16();
  for (int r0 = 0; r0 < kRows; r0 += 8) {
    const int n = std::min(8, kRows - r0);
    float* at[2][8];
    bool wrapped[2] = {false, false};
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) {
        s[c].pos -= 64;
        if (s[c].pos < 0) s[c].pos += kRingSize, wrapped[c] = true;
        at[c][i] = s[c].v.data() + s[c].pos;
      }
    if (n == 8) {
      band_rows16(in[0], in[1], r0, at[0], at[1], factors);
    } else {
      band_rows8(in[0], r0, in[1], r0, at[0], at[1], factors);
    }
    for (int c = 0; c < 2; ++c)
      if (wrapped[c]) mirror16(s[c].v.data());
    for (int r = r0; r < r0 + n; r += R) {
      const float* v[2 * R];
      for (int i = 0; i < R; ++i) v[i] = at[0][r - r0 + i], v[R + i] = at[1][r - r0 + i];
      for (int g = 0; g < 2; ++g) {
        __m512 acc[2 * R];
        window_rows16<R>(win, v, g, acc);
        out.template put<R>(win, v, r, g, acc);
      }
    }
  }
}

}  // namespace

VARQ_AVX512 void synthesise_stereo_avx512(PcmBlock& out, SynthesisChannel (&s)[2],
                                          const BandMatrix (&in)[2], Overdrive& od) {
  if (s[0].pos != s[1].pos) {  // rings that were not reset together
    SubbandMatrix m;
    for (int c = 0; c < 2; ++c) {
      to_rows(in[c], m);
      synthesise_avx2(out, c, s[c], m, od);
    }
    return;
  }
  const __m512i interleave =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
  stereo_avx512(Pcm16{out.data(), od, interleave}, s, in);
}

VARQ_AVX512 void synthesise_stereo_float_avx512(FloatBlock& out, SynthesisChannel (&s)[2],
                                                const BandMatrix (&in)[2]) {
  if (s[0].pos != s[1].pos) {
    synthesise_stereo_float_plain(out, s, in);
    return;
  }
  stereo_avx512(Float16{out.data()}, s, in);
}

#undef VARQ_AVX512
#pragma GCC diagnostic pop

}  // namespace varq::dec

#endif  // x86

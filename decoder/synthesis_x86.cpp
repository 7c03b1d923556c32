// Vector variants of the windowing step; the transform is the shared scalar one, and every sum
// runs in the plain code's order so the samples are identical.
#include <immintrin.h>

#include "decoder/synthesis.h"

namespace varq::dec {
namespace {

// Window in lane order: [group][tap][lane] for groups of L adjacent outputs.
template <int L>
struct LaneWindow {
  alignas(32) float w[32 / L][16][L];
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

void note_lanes(const int32_t* s, int n, Overdrive& od) {
  for (int i = 0; i < n; ++i)
    if (s[i] > 32767 || s[i] < -32768) note_overdrive(s[i], od);
}

// All eight groups of four outputs at once: eight independent sums hide the adder latency,
// while each lane still adds its taps in the plain code's order.
__attribute__((target("sse2"))) void window_row4(const LaneWindow<4>& win, const float* v,
                                                  __m128i* out) {
  __m128 acc[8];
  for (int g = 0; g < 8; ++g) acc[g] = _mm_setzero_ps();
  for (int m = 0; m < 16; ++m) {
    const float* vm = v + 64 * m + 32 * (m & 1);
    for (int g = 0; g < 8; ++g)
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(_mm_load_ps(&win.w[g][m][0]), _mm_load_ps(vm + 4 * g)));
  }
  const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
  for (int g = 0; g < 8; ++g) {
    const __m128 y = _mm_mul_ps(acc[g], scale);
    const __m128 c = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(kRoundLow)), _mm_set1_ps(kRoundHigh));
    out[g] = _mm_cvtps_epi32(c);
  }
}

__attribute__((target("sse2"))) void check4(__m128i s, Overdrive& od) {
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi32(s, _mm_set1_epi32(32767)),
                                   _mm_cmplt_epi32(s, _mm_set1_epi32(-32768)));
  if (_mm_movemask_epi8(out) != 0) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), s);
    note_lanes(lanes, 4, od);
  }
}

}  // namespace

__attribute__((target("sse2"))) void synthesise_sse2(PcmBlock& out, int channel,
                                                     SynthesisChannel& s, const SubbandMatrix& in,
                                                     Overdrive& od) {
  const auto& win = window4();
  const __m128i keep = _mm_set1_epi32(channel == 0 ? static_cast<int32_t>(0xFFFF0000u) : 0xFFFF);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < kRows; ++r) {
    advance_ring(s);
    float* v = s.v.data() + s.pos;
    matrix_row(in[r].data(), v);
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

__attribute__((target("avx2"))) void synthesise_avx2(PcmBlock& out, int channel,
                                                     SynthesisChannel& s, const SubbandMatrix& in,
                                                     Overdrive& od) {
  const auto& win = window8();
  const __m256i keep =
      _mm256_set1_epi32(channel == 0 ? static_cast<int32_t>(0xFFFF0000u) : 0xFFFF);
  const __m256i hi_limit = _mm256_set1_epi32(32767), lo_limit = _mm256_set1_epi32(-32768);
  for (int r = 0; r < kRows; ++r) {
    advance_ring(s);
    float* v = s.v.data() + s.pos;
    matrix_row(in[r].data(), v);
    __m256 acc[4];
    for (int g = 0; g < 4; ++g) acc[g] = _mm256_setzero_ps();
    for (int m = 0; m < 16; ++m) {
      const float* vm = v + 64 * m + 32 * (m & 1);
      for (int g = 0; g < 4; ++g)
        acc[g] = _mm256_add_ps(
            acc[g], _mm256_mul_ps(_mm256_load_ps(&win.w[g][m][0]), _mm256_load_ps(vm + 8 * g)));
    }
    for (int g = 0; g < 4; ++g) {
      const __m256 y = _mm256_mul_ps(acc[g], _mm256_set1_ps(1.0f / 65536.0f));
      const __m256i si = _mm256_cvtps_epi32(_mm256_min_ps(
          _mm256_max_ps(y, _mm256_set1_ps(kRoundLow)), _mm256_set1_ps(kRoundHigh)));
      const __m256i over =
          _mm256_or_si256(_mm256_cmpgt_epi32(si, hi_limit), _mm256_cmpgt_epi32(lo_limit, si));
      if (_mm256_movemask_epi8(over) != 0) {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), si);
        note_lanes(lanes, 8, od);
      }
      __m256i c = _mm256_min_epi32(_mm256_max_epi32(si, lo_limit), hi_limit);
      c = channel == 0 ? _mm256_and_si256(c, _mm256_set1_epi32(0xFFFF)) : _mm256_slli_epi32(c, 16);
      auto* dst = reinterpret_cast<__m256i*>(out.data() + 2 * (32 * r + 8 * g));
      _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(dst), keep), c));
    }
  }
}

}  // namespace varq::dec

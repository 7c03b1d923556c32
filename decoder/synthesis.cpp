/*
 * Turns one frame of subband values into interleaved stereo output with scalar code, and picks the
 * kernel that matches a given processor variant. Each row goes through the transform into a
 * 64-value vector, which becomes the newest entry of the channel's ring; the window then sums
 * sixteen vectors of that ring into 32 outputs. The ring and its position live in SynthesisChannel
 * and carry over between frames, so a channel's frames must arrive in order with the same state.
 * PCM output is rounded, limited and counted on the way out, while float output skips that step.
 */
#include "decoder/synthesis.h"

#include <cmath>
#include <numbers>

#include "decoder/synthesis_dct.h"
#include "format/polyphase_window.h"

namespace varq::dec {
namespace {

std::array<float, 512> make_window_by_tap() {
  std::array<float, 512> w{};
  for (int i = 0; i < 512; ++i) w[i] = static_cast<float>(kPolyphaseWindowInt[i]);
  return w;
}

// Where a windowed output goes: rounded and counted into a PcmBlock, or kept as float.
struct StorePcm {
  PcmBlock& out;
  Overdrive& od;
  // Const still allows the writes, because the members are references to the caller's block and
  // counters.
  void operator()(int at, float y) const { out[at] = saturate_sample(y, od); }
};
struct StoreFloat {
  FloatBlock& out;
  void operator()(int at, float y) const { out[at] = y; }
};

template <typename Store>
void synthesise_rows(const Store& store, int channel, SynthesisChannel& s,
                     const SubbandMatrix& in) {
  const float* win = window_by_tap().data();
  detail::RowVectors rows;  // every entry written below
  detail::matrix_rows_plain(in, rows);
  for (int r = 0; r < kRows; ++r) {
    // Must come before v is taken: it frees the slot for this row and, on a wrap, refreshes the
    // mirror. From the highest position, 1984, the window reads up to index 1984 + 1023 = 3007,
    // the last element of the array.
    advance_ring(s);
    float* v = s.v.data() + s.pos;
    for (int i = 0; i < 64; ++i) v[i] = rows[r][i];
    for (int j = 0; j < 32; ++j) {
      // Even and odd taps summed apart (two shorter chains in the vector code), then joined.
      float even = 0.0f, odd = 0.0f;
      // Tap m reads the vector from m rows ago, even taps in its first half and odd taps in its
      // second. For j = 5 and m = 2 that is v[133] and v[229].
      for (int m = 0; m < 16; m += 2) {
        even += win[32 * m + j] * v[64 * m + j];
        odd += win[32 * (m + 1) + j] * v[64 * (m + 1) + 32 + j];
      }
      // The taps carry a factor of 65536, removed here. Row 1, output 2, channel 1 lands at 2 * 34
      // + 1 = 69.
      store(2 * (32 * r + j) + channel, (even + odd) * (1.0f / 65536.0f));
    }
  }
}

void synthesise_plain(PcmBlock& out, int channel, SynthesisChannel& s, const SubbandMatrix& in,
                      Overdrive& od) {
  synthesise_rows(StorePcm{out, od}, channel, s, in);
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
// Defined in synthesis_x86.cpp under the same platform condition; signatures must stay in step
// with it.
void synthesise_sse2(PcmBlock&, int, SynthesisChannel&, const SubbandMatrix&, Overdrive&);
void synthesise_avx2(PcmBlock&, int, SynthesisChannel&, const SubbandMatrix&, Overdrive&);
void synthesise_stereo_sse2(PcmBlock&, SynthesisChannel (&)[2], const BandMatrix (&)[2],
                            Overdrive&);
void synthesise_stereo_avx2(PcmBlock&, SynthesisChannel (&)[2], const BandMatrix (&)[2],
                            Overdrive&);
void synthesise_stereo_avx512(PcmBlock&, SynthesisChannel (&)[2], const BandMatrix (&)[2],
                              Overdrive&);
void synthesise_stereo_float_avx2(FloatBlock&, SynthesisChannel (&)[2], const BandMatrix (&)[2]);
void synthesise_stereo_float_avx512(FloatBlock&, SynthesisChannel (&)[2], const BandMatrix (&)[2]);
#endif

namespace {

// Adapts a one-channel kernel to the stereo signature. Finishing one channel before the other
// leaves the counters unaffected, since they are a sum and a maximum.
template <SynthesisFn fn>
void channel_by_channel(PcmBlock& out, SynthesisChannel (&s)[2], const BandMatrix (&in)[2],
                        Overdrive& od) {
  SubbandMatrix rows;
  for (int c = 0; c < 2; ++c) {
    to_rows(in[c], rows);
    fn(out, c, s[c], rows, od);
  }
}

}  // namespace

// Each channel moves its own ring, so the two positions may differ; the vector float kernels fall
// back to this when they do.
void synthesise_stereo_float_plain(FloatBlock& out, SynthesisChannel (&s)[2],
                                   const BandMatrix (&in)[2]) {
  SubbandMatrix rows;
  for (int c = 0; c < 2; ++c) {
    to_rows(in[c], rows);
    synthesise_rows(StoreFloat{out}, c, s[c], rows);
  }
}

const std::array<float, 512>& window_by_tap() {
  static const std::array<float, 512> table = make_window_by_tap();
  return table;
}

void to_rows(const BandMatrix& in, SubbandMatrix& out) {
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < kRows; ++k) out[k][b] = in[b][k];
}

void matrix_row(const float* x, float* v) {
  float t[32];
  // The transform works in place, so the caller's row is copied first.
  for (int k = 0; k < 32; ++k) t[k] = x[k];
  detail::dct<32>(t, detail::dct_factors());
  detail::v_from_dct(t, v);
}

namespace detail {

const float* dct_factors() {
  static const std::array<float, 31> f = [] {
    std::array<float, 31> t{};
    int at = 0;
    // Blocks of 16, 8, 4, 2 and 1 factors fill the 31 entries, starting at 0, 16, 24, 28 and 30 as
    // factor_offset expects.
    for (int n = 32; n >= 2; n /= 2)
      for (int k = 0; k < n / 2; ++k)
        t[at++] = static_cast<float>(0.5 / std::cos((k + 0.5) * std::numbers::pi / n));
    return t;
  }();
  return f.data();
}

void matrix_rows_plain(const SubbandMatrix& in, RowVectors& out) {
  for (int r = 0; r < kRows; ++r) matrix_row(in[r].data(), out[r].data());
}

}  // namespace detail

int32_t round_like_vector(float y) {
  // Operand order as in the vector max/min, so NaN lands on the lower limit there and here.
  const float lo = y > kRoundLow ? y : kRoundLow;
  const float c = lo < kRoundHigh ? lo : kRoundHigh;
  // Under the default rounding mode ties go to even, as in the vector conversion: 2.5 gives 2.
  return static_cast<int32_t>(std::nearbyint(c));
}

void note_overdrive(int32_t s, Overdrive& od) {
  ++od.count;
  // Negated as unsigned, so the lowest int32_t gives 2147483648 without overflow.
  const uint32_t mag = s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s);
  if (mag > od.max_magnitude) od.max_magnitude = mag;
}

int16_t saturate_sample(float y, Overdrive& od) {
  // The range test follows rounding: 32767.4 becomes 32767 and is not counted, while 32767.5
  // becomes 32768, is counted and returns 32767.
  const int32_t s = round_like_vector(y);
  if (s > 32767) {
    note_overdrive(s, od);
    return 32767;
  }
  if (s < -32768) {
    note_overdrive(s, od);
    return -32768;
  }
  return static_cast<int16_t>(s);
}

const char* variant_name(SynthesisVariant v) {
  switch (v) {
    case SynthesisVariant::sse2:
      return "sse2";
    case SynthesisVariant::avx2:
      return "avx2";
    case SynthesisVariant::avx512:
      return "avx512";
    default:
      return "plain";
  }
}

std::span<const SynthesisVariant> available_variants() {
  static const auto list = [] {
    struct List {
      std::array<SynthesisVariant, kVariantCount> v{};
      std::size_t n = 0;
    } l;
    // Entries go from narrowest to widest because best_variant takes the last; plain is
    // unconditional, so the list is never empty.
    l.v[l.n++] = SynthesisVariant::plain;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("sse2")) l.v[l.n++] = SynthesisVariant::sse2;
    if (__builtin_cpu_supports("avx2")) l.v[l.n++] = SynthesisVariant::avx2;
    // All four extensions are required, since the sixteen-lane kernels are compiled for all of
    // them.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
      l.v[l.n++] = SynthesisVariant::avx512;
#endif
    return l;
  }();
  // The list is static, so the span stays valid after the return.
  return {list.v.data(), list.n};
}

SynthesisVariant best_variant() {
  return available_variants().back();
}

// Does not check the processor: pass a variant from available_variants.
SynthesisFn synthesis_function(SynthesisVariant v) {
#if defined(__x86_64__) || defined(__i386__)
  if (v == SynthesisVariant::sse2) return synthesise_sse2;
  // One channel alone gains nothing from the wider lanes.
  if (v == SynthesisVariant::avx2 || v == SynthesisVariant::avx512) return synthesise_avx2;
#endif
  (void)v;
  return synthesise_plain;
}

StereoSynthesisFn stereo_synthesis_function(SynthesisVariant v) {
#if defined(__x86_64__) || defined(__i386__)
  if (v == SynthesisVariant::sse2) return synthesise_stereo_sse2;
  if (v == SynthesisVariant::avx2) return synthesise_stereo_avx2;
  if (v == SynthesisVariant::avx512) return synthesise_stereo_avx512;
#endif
  (void)v;
  return channel_by_channel<synthesise_plain>;
}

StereoFloatSynthesisFn stereo_float_synthesis_function(SynthesisVariant v) {
#if defined(__x86_64__) || defined(__i386__)
  // SSE2 has no float kernel of its own: its sums are the plain code's anyway.
  if (v == SynthesisVariant::avx2) return synthesise_stereo_float_avx2;
  if (v == SynthesisVariant::avx512) return synthesise_stereo_float_avx512;
#endif
  (void)v;
  return synthesise_stereo_float_plain;
}

}  // namespace varq::dec

#pragma once
// Polyphase synthesis: 36 rows of 32 subband values per channel become 1152 saturated 16-bit
// samples. Variants for vector units must match the plain code bit for bit, counters included.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/frame_syntax.h"

namespace varq::dec {

inline constexpr int kRows = kBandSamples;  // subband rows per frame
// 32 vectors of 64: the 16 a window reads and room for eight more, which the stereo kernels
// write ahead of their rows; the rest makes the mirror copies rarer.
inline constexpr int kRingSize = 2048;
inline constexpr int kMirror = 960;                 // the 15 newest vectors again, past the ring
inline constexpr int kVSize = kRingSize + kMirror;  // ring plus mirrored tail

// One channel's subband samples of a frame, [row][band].
using SubbandMatrix = std::array<std::array<float, kBands>, kRows>;

// The same values band by band, [band][row]: a band's samples are written together, and the
// transform takes eight rows of a band with one load.
using BandMatrix = std::array<std::array<float, kRows>, kBands>;

// Interleaved left/right samples of one frame.
using PcmBlock = std::array<int16_t, 2 * kFrameSamples>;
// The same before rounding, on the 16-bit scale: what saturate_sample turns into a PcmBlock.
using FloatBlock = std::array<float, 2 * kFrameSamples>;

struct SynthesisChannel {
  alignas(64) std::array<float, kVSize> v{};
  int pos = 0;
};

// Clipping statistics for a whole run.
struct Overdrive {
  uint32_t count = 0;
  uint32_t max_magnitude = 0;
};

using SynthesisFn = void (*)(PcmBlock& out, int channel, SynthesisChannel& state,
                             const SubbandMatrix& in, Overdrive& od);

// Both channels of a frame from band-ordered input, left into the even slots: the same samples
// and counts as a SynthesisFn call per channel on the row-ordered matrices, with the window
// loaded once for the two.
using StereoSynthesisFn = void (*)(PcmBlock& out, SynthesisChannel (&state)[2],
                                   const BandMatrix (&in)[2], Overdrive& od);

// The stereo synthesis with the windowed sums stored as float instead of rounded: the same
// operations, so every variant gives the plain code's values.
using StereoFloatSynthesisFn = void (*)(FloatBlock& out, SynthesisChannel (&state)[2],
                                        const BandMatrix (&in)[2]);

enum class SynthesisVariant { plain, sse2, avx2, avx512 };
inline constexpr std::size_t kVariantCount = 4;

[[nodiscard]] const char* variant_name(SynthesisVariant v);
// The variants this processor can run, plain first.
[[nodiscard]] std::span<const SynthesisVariant> available_variants();
[[nodiscard]] SynthesisVariant best_variant();
[[nodiscard]] SynthesisFn synthesis_function(SynthesisVariant v);
[[nodiscard]] StereoSynthesisFn stereo_synthesis_function(SynthesisVariant v);
[[nodiscard]] StereoFloatSynthesisFn stereo_float_synthesis_function(SynthesisVariant v);
// The plain float kernel, also the fallback of the vector ones.
void synthesise_stereo_float_plain(FloatBlock& out, SynthesisChannel (&state)[2],
                                   const BandMatrix (&in)[2]);

// ---- Pieces shared by the variants, exposed for tests. ----

// The 64 values of one V vector from 32 subband values (fast transform).
void matrix_row(const float* x, float* v);

// Moves the ring position one vector down, mirroring the history when it wraps.
inline void advance_ring(SynthesisChannel& s) {
  s.pos -= 64;
  if (s.pos < 0) {
    s.pos += kRingSize;
    for (int i = 0; i < kMirror; ++i) s.v[kRingSize + i] = s.v[i];
  }
}

// Limits that keep the float-to-int conversion defined; the largest float below 2^31 on top.
inline constexpr float kRoundLow = -2147483648.0f;
inline constexpr float kRoundHigh = 2147483520.0f;

// Nearest integer of y limited to the two values above, as the vector variants compute it.
[[nodiscard]] int32_t round_like_vector(float y);

// Records an out-of-range rounded value.
void note_overdrive(int32_t s, Overdrive& od);

// Rounds, saturates and counts one windowed output (already divided by 65536).
[[nodiscard]] int16_t saturate_sample(float y, Overdrive& od);

// Row order from band order.
void to_rows(const BandMatrix& in, SubbandMatrix& out);

// Window taps as floats holding 65536 * D: [32 * tap + output], taps 0..15.
[[nodiscard]] const std::array<float, 512>& window_by_tap();

}  // namespace varq::dec

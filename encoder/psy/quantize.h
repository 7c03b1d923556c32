#pragma once
// The quantiser: per-resolution step tables, the measured noise-to-signal ratio the allocation
// searches with, and the final quantisation with optional error-feedback noise shaping.
#include <array>
#include <span>

#include "encoder/psy/frame_types.h"
#include "encoder/psy/lanes.h"

namespace varq::enc {

inline constexpr int kResolutions = 18;  // 0..17 as the stream defines them
inline constexpr int kMaxAllocRes = 15;  // the allocation never goes above this
inline constexpr int kMaxShapingOrder = 6;

using QuantGains = std::span<const float, kResolutions>;

// Largest magnitude resolution r codes (0 for r outside 1..17).
[[nodiscard]] int half_range(int r);
// (D[r] + 0.5) / 32768 and its inverse, as floats.
[[nodiscard]] float step_inverse(int r);
[[nodiscard]] float step_size(int r);

// Nearest integer, ties to even, as a float; exact for |v| < 2^22, where every use lies
// (larger values are only ever clamped to a half range of at most 32767).
[[nodiscard]] inline float round_to_integer(float v) {
  constexpr float kShift = 12582912.0f;  // 1.5 * 2^23: the sum's last place is the unit
  return (v + kShift) - kShift;
}

// Error-feedback filters chosen by the noise shaping; order 0 = plain quantisation.
struct NoiseShaping {
  int order[2][kBands];
  float coeff[2][kBands][kMaxShapingOrder];
};

// Noise-to-signal ratio of quantising `x` (normalised samples) at resolution r with input gain
// `gain`; `transient` takes the worst third instead of the whole band.
[[nodiscard]] float noise_to_signal(std::span<const float, kBandSamples> x, float noise_factor,
                                    int r, bool transient, float gain);

// noise_to_signal at the resolutions r0, r0 + 1, ... side by side, one per lane (with the gain of
// each); the same values, for a search that tries one resolution after the other.
[[nodiscard]] Lanes noise_to_signal_lanes(std::span<const float, kBandSamples> x,
                                          float noise_factor, int r0, bool transient,
                                          QuantGains gains);

// Quantises bands 0..max_band of both channels with resolution >= 1 into frame.q.
void quantize_frame(int max_band, const SubbandFrame& subbands, QuantGains gains,
                    const NoiseShaping* shaping, QuantFrame& frame);

}  // namespace varq::enc

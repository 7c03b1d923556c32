#pragma once
// Clear voice detection: fundamental periods from the cepstrum of the whole PcmWindow channel,
// and marks on the harmonic bins of the long spectrum, which the model then treats as tonal.
#include <array>
#include <span>

#include "encoder/psy/spectrum.h"

namespace varq::enc {

inline constexpr int kVoiceMarkBins = 304;
inline constexpr int kVoiceMarkedBins = 300;  // the model applies marks below this bin
inline constexpr int kMarkStrong = 100;
inline constexpr int kMarkWeak = 20;

using VoiceMarks = std::array<int, kVoiceMarkBins>;
// The 2048-point transform buffer; entries 0..900 hold the cepstrum after detect_voice's step.
using Cepstrum = std::array<float, kVoiceFft>;

struct PitchResult {
  float pitch_a = 0;  // period in samples, 0 = none
  float pitch_b = 0;  // second (dual-mode) period, 0 = none
  float strength_a = 0;
  float strength_b = 0;
};

// Natural logarithm from the exponent bits of P^8; about -88.63 for P = 0.
[[nodiscard]] float fast_ln(float power);

// Cepstrum of a voice spectrum (1024 bins), in place in `cep`.
void compute_cepstrum(std::span<const float, kVoiceFft / 2> power, Cepstrum& cep);

// Strongest cepstral peak (and in dual mode a second, shorter period). Dual mode folds `cep`.
[[nodiscard]] PitchResult find_pitch(Cepstrum& cep, bool dual);

// Marks bins trunc(i * 1024 / pitch) and the next one for every harmonic up to bin 300.
void mark_harmonics(VoiceMarks& marks, float pitch, int value);

// Clears `marks`, then marks the harmonics of the periods found; true when any was marked.
// `cvd` 1 looks for one period; any other non-zero value (also negative) for two.
[[nodiscard]] bool detect_voice(const SpectralWindows& windows,
                                std::span<const float, kVoiceLength> samples, int cvd,
                                VoiceMarks& marks);

}  // namespace varq::enc

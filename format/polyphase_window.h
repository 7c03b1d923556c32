#pragma once
// The 512-tap window of the 32-band polyphase filterbank, shared by the encoder's analysis
// and the decoder's synthesis.
#include <array>
#include <cstdint>

namespace varq {

inline constexpr int kWindowTaps = 512;

// Exact integer taps w[i] = 2^21 * C[i]; the synthesis window is D[i] = w[i] / 65536.
extern const std::array<int32_t, kWindowTaps> kPolyphaseWindowInt;

// The analysis window C[i] with the nine decimals of the standard's printed table
// (not exactly w[i] / 2^21: the printed digits are what the analysis uses).
extern const std::array<double, kWindowTaps> kAnalysisWindow;

}  // namespace varq

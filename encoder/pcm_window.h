#pragma once
// The encoder's sliding view of the input, shared by the PCM reader, the driver and the model.
#include <array>

namespace varq::enc {

inline constexpr int kWindowLength = 1600;  // 448 samples of history + 1152 of the current frame
inline constexpr int kHistory = 448;
inline constexpr int kFrameSamples = 1152;

enum PcmChannel { kLeft = 0, kRight = 1, kMid = 2, kSide = 3 };

// L, R, M = (L + R) / 2, S = (L - R) / 2 on the 16-bit scale (full scale +-32768).
// Entries 0..447 are the end of the previous frame, 448..1599 the current frame.
struct PcmWindow {
  std::array<std::array<float, kWindowLength>, 4> ch{};
};

}  // namespace varq::enc

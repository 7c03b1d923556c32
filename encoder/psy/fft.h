#pragma once
// In-place forward real FFT for the model's spectra (256, 1024 and 2048 points).
#include <span>

#include "encoder/psy/cpu_variant.h"

namespace varq::enc {

inline constexpr int kMaxFftSize = 2048;

// Output layout for N = data.size():
//   data[0] = sum x[j], data[1] = sum x[j] (-1)^j,
//   data[2k] = sum x[j] cos(2 pi j k / N), data[2k+1] = sum x[j] sin(2 pi j k / N), 0 < k < N/2.
// N must be a power of two from 4 to 2048; other sizes leave the data unchanged.
void real_fft(std::span<float> data);
// The same with a given processor variant (which must be available); the results are identical.
void real_fft(std::span<float> data, CpuVariant variant);

}  // namespace varq::enc

#pragma once
// One measurement: a reference and a test signal in, the model output variables and the
// objective difference grade out.
#include <cstdio>
#include <string>

#include "quality/network.h"
#include "quality/wave_file.h"

namespace varq::quality {

struct MeterOptions {
  double playback_level = 92.0;  // dB SPL of a full-scale sine
  FILE* dump = nullptr;          // per-frame values of the ear model, when set
};

struct MeterResult {
  Movs movs{};
  double odg = 0;
  int frames = 0;
};

// False and a message in `error` when the pair cannot be measured (rate, channels, lengths,
// silence).
bool measure(const Audio& ref, const Audio& test, const MeterOptions& options, MeterResult& result,
             std::string& error);

}  // namespace varq::quality

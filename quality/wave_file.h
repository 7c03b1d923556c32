#pragma once
// Reads a RIFF WAVE file (integer PCM of 16, 24 or 32 bits, or 32/64-bit float) into one
// float vector per channel on the full-scale = 1 scale.
#include <string>
#include <vector>

namespace varq::quality {

struct Audio {
  double rate = 0;
  std::vector<std::vector<float>> channels;
  size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// False and a message in `error` when the file cannot be read or is no WAVE file we know.
bool read_wave(const std::string& path, Audio& audio, std::string& error);

}  // namespace varq::quality

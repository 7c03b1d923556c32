#pragma once
// Running the decoder library on streams in memory, with its console text captured.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/stream_decoder.h"
#include "stream_builder.h"

namespace varq::test {

struct Decoded {
  std::vector<int16_t> pcm;  // interleaved pairs
  dec::StreamResult result;
  std::string console;  // what went to standard error
};

Decoded decode_bytes(const std::vector<uint8_t>& bytes, const dec::DecodeSettings& settings = {});

// Band contents of ordinary density: resolutions 2...10 in the lower bands, both channels.
QuantFrame busy_frame(std::mt19937& rng, int bands = 20);

StreamHeader plain_header(uint32_t rate = 44100);

// A stream of n busy frames with `valid` samples in the last one; the gapless frame when needed.
std::vector<uint8_t> busy_stream(int frames, uint32_t valid, bool gapless, uint32_t seed = 1);

}  // namespace varq::test

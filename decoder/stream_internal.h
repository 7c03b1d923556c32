#pragma once
// Steps of stream decoding shared between opening and the frame loop.
#include "decoder/stream_decoder.h"
#include "format/stream_header.h"

namespace varq::dec {

// Fills the whole ring from the input and resets the reader; returns the bytes read.
std::size_t load_ring(StreamState& st, InputSource& in);
// Reads the half of the ring that the reader just left.
void refill_half(StreamState& st, InputSource& in, int half);

// Recognition, header, tags, description and gain. False when the input is rejected.
[[nodiscard]] bool open_stream(DecoderRun& run, InputSource& in, const DecodeSettings& settings,
                               StreamHeader& header, double& overall_gain);

[[nodiscard]] inline bool is_version7(uint32_t v) {
  return v == kVersion7 || v == kVersion71;
}

}  // namespace varq::dec

#pragma once
// Steps of stream decoding shared between opening and the frame loop.
#include "decoder/stream_decoder.h"
#include "format/stream_header.h"

namespace varq::dec {

// Fills the whole ring from the input and resets the reader; returns the bytes read.
std::size_t load_ring(StreamState& st, InputSource& in);
// Reads the half of the ring that the reader just left.
void refill_half(StreamState& st, InputSource& in, int half);

// Recognition, header, the sink's `opened`, tags, description and gain. `complete` when the
// frames may follow; `rejected` or `stopped` otherwise.
[[nodiscard]] StreamStatus open_stream(DecoderRun& run, InputSource& in,
                                       const DecodeSettings& settings, PcmSink& sink,
                                       StreamHeader& header, double& overall_gain);

// Whether the reader has gone past the words loaded from the input: the bits it read there were
// never part of the input. Positions count modulo 2^32 and stay within a ring of the load count.
[[nodiscard]] inline bool past_loaded(const StreamState& st, uint64_t position) {
  const uint32_t ahead =
      static_cast<uint32_t>(st.words_loaded * 32) - static_cast<uint32_t>(position);
  return ahead > 0x80000000u;
}

[[nodiscard]] inline bool is_version7(uint32_t v) {
  return v == kVersion7 || v == kVersion71;
}

}  // namespace varq::dec

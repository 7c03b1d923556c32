#pragma once
// Frame parser for the old stream versions 4, 5 and 6. Everything after parsing (dequantisation,
// stereo, synthesis) is shared with version 7; only the band parameters, scale-factor coding and
// sample order differ.
#include <array>
#include <cstdint>

#include "decoder/frame_decoder.h"
#include "format/bit_reader.h"
#include "format/frame_syntax.h"
#include "format/stream_header.h"

namespace varq::dec {

// The version 4-6 code tables in reading form and the band-group maps. They use plain linear
// search: these streams are rare enough not to need lookup arrays.
struct V456Tables {
  DecodeTable scfi;
  DecodeTable scfDelta;
  std::array<DecodeTable, 3> resolutionIndex;  // band groups 0-10, 11-22, 23-31
  std::array<DecodeTable, 8> samples;          // by resolution 1...7 (entry 0 unused)
  std::array<uint8_t, kBands> group{};         // index table of the band
  std::array<uint8_t, kBands> indexBits{};     // raw index width of the band
  std::array<std::array<int8_t, 16>, kBands> resolutionOf{};  // index -> resolution
};

// Built on first use; call once at program start to keep it off the decoding path.
[[nodiscard]] const V456Tables& v456_tables();

// False, after printing the reason, for a stream these versions cannot describe: intensity stereo
// above 384 kbit/s has no start band.
[[nodiscard]] bool accept_v456_stream(const StreamHeader& header);
// The same test without a message.
[[nodiscard]] bool v456_stream_supported(const StreamHeader& header);

// Parses one frame; scale-factor indices carry over from the previous frame. Every index maps to
// a valid resolution, so the frame never stops early (the result is always true).
[[nodiscard]] bool decode_frame_v456(BitReader& reader, const StreamHeader& header,
                                     const StreamSetup& setup, QuantFrame& frame);

}  // namespace varq::dec

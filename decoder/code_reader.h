#pragma once
// Table-driven reading of the entropy codes: a direct lookup on the next bits, then (for the few
// tables that need it) a short forward step through codes sorted in descending order.
#include <array>

#include "format/bit_reader.h"
#include "format/frame_syntax.h"

namespace varq::dec {

struct CodeBook {
  DecodeTable scfi, resolution_delta, scf_delta;
  std::array<std::array<DecodeTable, 2>, 8> samples;  // [res 1...7][table B]
};

// Built on first use from the shared code definitions; call once at start to keep it off the
// decoding path.
[[nodiscard]] const CodeBook& code_book();

[[nodiscard]] inline int read_code(BitReader& reader, const DecodeTable& t) {
  const uint32_t w = reader.window();
  unsigned i = t.lookup_bits != 0 ? t.lookup[w >> (32 - t.lookup_bits)] : 0;
  if (t.lookup_bits == 0 || t.needs_stepping)
    while (i + 1 < t.size && w < t.entries[i].code) ++i;
  reader.skip(t.entries[i].length);
  return t.entries[i].value;
}

}  // namespace varq::dec

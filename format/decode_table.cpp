/*
 * Turns a CodeTable into a DecodeTable and decodes with it. Codes are shifted to the top of 32
 * bits and sorted in descending order, so the first entry not above the stream window is the
 * match; the lookup array only shortens the walk to it.
 */
#include <algorithm>

#include "format/frame_syntax.h"

namespace varq {
namespace {

constexpr int kMaxLookupBits = 10;  // the lookup array's 1024 slots

}  // namespace

void build_decode_table(const CodeTable& table, DecodeTable& out, int lookup_bits) {
  out = DecodeTable{};
  const size_t count = std::min(table.entries.size(), out.entries.size());
  for (size_t i = 0; i < count; ++i) {
    const CodeEntry& e = table.entries[i];
    // A 3-bit code 101 becomes 5 << 29 = 0xA0000000, directly comparable with a window.
    out.entries[i] = {uint32_t(e.bits) << (32 - e.length), int8_t(table.first_value + int(i)),
                      e.length};
  }
  out.size = uint8_t(count);
  std::stable_sort(out.entries.begin(), out.entries.begin() + count,
                   [](const SortedCode& a, const SortedCode& b) { return a.code > b.code; });

  const int k = std::clamp(lookup_bits < 0 ? table.lookup_bits : lookup_bits, 0, kMaxLookupBits);
  out.lookup_bits = uint8_t(k);
  for (size_t i = 0; i < count; ++i) out.needs_stepping |= k > 0 && out.entries[i].length > k;
  if (k == 0) return;
  // Slot j covers the windows j << (32 - k) ... ((j + 1) << (32 - k)) - 1.
  // Walking the slots from the top keeps pace with the descending entries.
  size_t first = 0;
  for (uint32_t j = 1u << k; j-- > 0;) {
    // The top slot needs 64 bits, since (j + 1) << (32 - k) is 2^32 there. With k = 2, slot 2 ends
    // at 0xBFFFFFFF.
    const uint64_t slot_top = (uint64_t(j + 1) << (32 - k)) - 1;
    while (first + 1 < count && out.entries[first].code > slot_top) ++first;
    out.lookup[j] = uint8_t(first);
  }
}

const SortedCode& find_code(const DecodeTable& table, uint32_t window) {
  // Without a lookup the search starts at 0; the test also avoids a shift by 32, which is
  // undefined.
  size_t i = table.lookup_bits > 0 ? table.lookup[window >> (32 - table.lookup_bits)] : 0;
  const size_t last = table.size > 0 ? table.size - 1u : 0u;
  while (i < last && window < table.entries[i].code) ++i;
  return table.entries[i];
}

}  // namespace varq

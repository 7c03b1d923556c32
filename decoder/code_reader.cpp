/*
 * Prepares the lookup tables for entropy decoding in three layers, each derived from the one
 * before: the sorted decode table, a direct table for one code, and a pair table for two. A table
 * that cannot have the faster form keeps bits at 0, which the next layer checks.
 */
#include "decoder/code_reader.h"

#include <algorithm>

namespace varq::dec {
namespace {

void build_direct(const DecodeTable& t, DirectTable& d) {
  if (t.needs_stepping || t.lookup_bits == 0) return;
  d.bits = t.lookup_bits;
  for (uint32_t j = 0; j < (1u << t.lookup_bits); ++j) {
    const SortedCode& e = t.entries[t.lookup[j]];
    // The cast to a byte keeps a negative value's sign bits out of the way: -3 with length 5 is
    // stored as 0xFD05.
    d.entry[j] = static_cast<uint16_t>(static_cast<uint8_t>(e.value) << 8 | e.length);
  }
}

void build_pairs(const DirectTable& d, PairTable& p) {
  if (d.bits == 0) return;
  // A direct width of 4 gives a window of 8, while 8 is held to 11.
  p.bits = static_cast<uint8_t>(std::min(2 * d.bits, PairTable::kMaxBits));
  const unsigned k = p.bits;
  p.entry.assign(std::size_t{1} << k, 0);
  const auto field = [](uint16_t e) {
    return static_cast<unsigned>(static_cast<int8_t>(e >> 8) + PairTable::kOffset);
  };
  for (uint32_t j = 0; j < (1u << k); ++j) {
    const uint16_t first = d.entry[j >> (k - d.bits)];
    const unsigned len1 = first & 0xFF;
    // The second code's lookup bits, zero-padded past the window; it counts only when it ends
    // inside the window, where the padding cannot have chosen it.
    const uint32_t rest = (j << len1) & ((1u << k) - 1);
    const uint16_t second = d.entry[rest >> (k - d.bits)];
    const unsigned len2 = second & 0xFF;
    const bool both = len1 + len2 <= k;
    const unsigned v2 = both ? field(second) : PairTable::kOffset + 32;
    // Values 2 and -1 with lengths 3 and 4 give 7 | 33 << 4 | 30 << 10.
    p.entry[j] = static_cast<uint16_t>((len1 + (both ? len2 : 0)) | field(first) << 4 | v2 << 10);
  }
}

CodeBook make_code_book() {
  CodeBook b;
  build_decode_table(scfi_table(), b.scfi);
  build_decode_table(resolution_delta_table(), b.resolution_delta);
  build_decode_table(scf_delta_table(), b.scf_delta);
  for (int res = 1; res <= 7; ++res)
    for (int t = 0; t < 2; ++t) {
      build_decode_table(sample_table(res, t == 1), b.samples[res][t]);
      build_direct(b.samples[res][t], b.samples_direct[res][t]);
      build_pairs(b.samples_direct[res][t], b.samples_pair[res][t]);
    }
  build_direct(b.scf_delta, b.scf_delta_direct);
  return b;
}

}  // namespace

const CodeBook& code_book() {
  static const CodeBook book = make_code_book();
  return book;
}

}  // namespace varq::dec

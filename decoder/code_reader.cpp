#include "decoder/code_reader.h"

namespace varq::dec {
namespace {

void build_direct(const DecodeTable& t, DirectTable& d) {
  if (t.needs_stepping || t.lookup_bits == 0) return;
  d.bits = t.lookup_bits;
  for (uint32_t j = 0; j < (1u << t.lookup_bits); ++j) {
    const SortedCode& e = t.entries[t.lookup[j]];
    d.entry[j] = static_cast<uint16_t>(static_cast<uint8_t>(e.value) << 8 | e.length);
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

#include "decoder/code_reader.h"

namespace varq::dec {
namespace {

CodeBook make_code_book() {
  CodeBook b;
  build_decode_table(scfi_table(), b.scfi);
  build_decode_table(resolution_delta_table(), b.resolution_delta);
  build_decode_table(scf_delta_table(), b.scf_delta);
  for (int res = 1; res <= 7; ++res)
    for (int t = 0; t < 2; ++t) build_decode_table(sample_table(res, t == 1), b.samples[res][t]);
  return b;
}

}  // namespace

const CodeBook& code_book() {
  static const CodeBook book = make_code_book();
  return book;
}

}  // namespace varq::dec

// The plain synthesis with its output kept as float: the same operations in the same order, so
// rounding these values gives exactly the samples of every 16-bit variant.
#include "decoder/synthesis_dct.h"
#include "decoder_state.h"

namespace varq::lib {

void synthesise_float(float* block, int channel, dec::SynthesisChannel& s,
                      const dec::SubbandMatrix& in) {
  const float* win = dec::window_by_tap().data();
  dec::detail::RowVectors rows;  // every entry written below
  dec::detail::matrix_rows_plain(in, rows);
  for (int r = 0; r < dec::kRows; ++r) {
    dec::advance_ring(s);
    float* v = s.v.data() + s.pos;
    for (int i = 0; i < 64; ++i) v[i] = rows[r][i];
    for (int j = 0; j < 32; ++j) {
      float even = 0.0f, odd = 0.0f;
      for (int m = 0; m < 16; m += 2) {
        even += win[32 * m + j] * v[64 * m + j];
        odd += win[32 * (m + 1) + j] * v[64 * (m + 1) + 32 + j];
      }
      block[2 * (32 * r + j) + channel] = (even + odd) * (1.0f / 65536.0f);
    }
  }
}

}  // namespace varq::lib

#pragma once
// The fast 32-point transform, written once for any element type: float for one row, or a
// vector holding the same position of several rows. Each row thus goes through exactly the
// same operations in every variant.
#include "decoder/synthesis.h"

namespace varq::dec::detail {

// 1 / (2 cos((k + 1/2) pi / N)) for N = 32, 16, 8, 4, 2, one block after the other.
[[nodiscard]] const float* dct_factors();

constexpr int factor_offset(int n) {
  return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30;
}

// Unnormalised DCT-II in place: X[n] = sum x[k] cos(n (2k + 1) pi / 2N).
template <int N, typename T>
[[gnu::always_inline]] inline void dct(T* x, const float* factors) {
  if constexpr (N > 1) {
    constexpr int H = N / 2;
    const float* f = factors + factor_offset(N);
    T a[H], b[H];
#pragma GCC unroll 16
    for (int k = 0; k < H; ++k) {
      a[k] = x[k] + x[N - 1 - k];
      b[k] = (x[k] - x[N - 1 - k]) * f[k];
    }
    dct<H>(a, factors);
    dct<H>(b, factors);
#pragma GCC unroll 16
    for (int n = 0; n < H - 1; ++n) {
      x[2 * n] = a[n];
      x[2 * n + 1] = b[n] + b[n + 1];
    }
    x[N - 2] = a[H - 1];
    x[N - 1] = b[H - 1];
  }
}

// The 64 values of V from the 32 transform outputs; V[16] is always zero.
template <typename T>
[[gnu::always_inline]] inline void v_from_dct(const T* t, T* v) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) v[i] = t[16 + i];
  v[16] = T{};
#pragma GCC unroll 32
  for (int i = 17; i < 48; ++i) v[i] = -t[48 - i];
  v[48] = -t[0];
#pragma GCC unroll 16
  for (int i = 49; i < 64; ++i) v[i] = -t[i - 48];
}

// V vectors of all 36 rows of a frame, [row][64].
using RowVectors = std::array<std::array<float, 64>, kRows>;

void matrix_rows_plain(const SubbandMatrix& in, RowVectors& out);
void matrix_rows_sse2(const SubbandMatrix& in, RowVectors& out);
void matrix_rows_avx2(const SubbandMatrix& in, RowVectors& out);

}  // namespace varq::dec::detail

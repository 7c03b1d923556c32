/*
 * Builds the bit-reversal and twiddle tables once, then transforms in place: the input is put into
 * bit-reversed order and merged by butterflies in stages of doubling length. The tables stay
 * fixed, so forward changes only the caller's data, which must hold size_ values.
 */
#include "quality/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace varq::quality {

Fft::Fft(int size) : size_(size), reversed_(size_t(size)), twiddle_(size_t(std::max(size - 1, 1))) {
  int bits = 0;
  while ((1 << bits) < size) ++bits;
  // For size 8, index 1 (001) maps to 4 (100).
  for (int i = 0; i < size; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[size_t(i)] = r;
  }
  // Each stage's twiddles one after the other, so that a stage reads them in order.
  for (int half = 1, at = 0; half < size; at += half, half *= 2)
    for (int j = 0; j < half; ++j)
      twiddle_[size_t(at + j)] = std::polar(1.0, -std::numbers::pi * j / half);
}

void Fft::forward(std::complex<double>* data) const {
  // Each pair is swapped once, at its lower index; a second swap would undo it.
  for (int i = 0; i < size_; ++i)
    if (i < reversed_[size_t(i)]) std::swap(data[i], data[reversed_[size_t(i)]]);
  // `at` runs 0, 1, 3, 7, matching the table's layout.
  for (int half = 1, at = 0; half < size_; at += half, half *= 2) {
    const std::complex<double>* tw = &twiddle_[size_t(at)];
    for (int start = 0; start < size_; start += 2 * half) {
      for (int j = 0; j < half; ++j) {
        // Written out: std::complex's operator* takes a slow path for infinities.
        const std::complex<double> w = tw[j];
        const std::complex<double> x = data[start + j + half];
        const std::complex<double> t(w.real() * x.real() - w.imag() * x.imag(),
                                     w.real() * x.imag() + w.imag() * x.real());
        data[start + j + half] = data[start + j] - t;
        data[start + j] += t;
      }
    }
  }
}

}  // namespace varq::quality

#include "quality/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace varq::quality {

Fft::Fft(int size) : size_(size), reversed_(size_t(size)), twiddle_(size_t(size / 2)) {
  int bits = 0;
  while ((1 << bits) < size) ++bits;
  for (int i = 0; i < size; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[size_t(i)] = r;
  }
  for (int i = 0; i < size / 2; ++i)
    twiddle_[size_t(i)] = std::polar(1.0, -2.0 * std::numbers::pi * i / size);
}

void Fft::forward(std::complex<double>* data) const {
  for (int i = 0; i < size_; ++i)
    if (i < reversed_[size_t(i)]) std::swap(data[i], data[reversed_[size_t(i)]]);
  for (int half = 1; half < size_; half *= 2) {
    const int stride = size_ / (2 * half);
    for (int start = 0; start < size_; start += 2 * half) {
      for (int j = 0; j < half; ++j) {
        // Written out: std::complex's operator* takes a slow path for infinities.
        const std::complex<double> w = twiddle_[size_t(j * stride)];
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

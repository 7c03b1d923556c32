#pragma once
// A plain radix-2 complex FFT of a fixed power-of-two size with its tables built once.
#include <complex>
#include <vector>

namespace varq::quality {

class Fft {
 public:
  explicit Fft(int size);
  int size() const { return size_; }
  // In place, forward (e^-j), unscaled.
  void forward(std::complex<double>* data) const;

 private:
  int size_;
  std::vector<int> reversed_;
  std::vector<std::complex<double>> twiddle_;
};

}  // namespace varq::quality

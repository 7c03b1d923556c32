#include "quality/align.h"

#include <algorithm>
#include <complex>
#include <vector>

#include "quality/fft.h"

namespace varq::quality {
namespace {

// The first `n` samples of the channels' sum, zero-padded to `size`.
std::vector<std::complex<double>> mix(const Audio& a, size_t n, size_t size) {
  std::vector<std::complex<double>> x(size);
  for (const auto& ch : a.channels)
    for (size_t i = 0; i < std::min(n, ch.size()); ++i) x[i] += ch[i];
  return x;
}

}  // namespace

long find_delay(const Audio& ref, const Audio& test, long max_lag) {
  // A few seconds are plenty; the padding keeps the circular correlation from wrapping.
  const size_t span = std::min<size_t>(std::min(ref.frames(), test.frames()), 1u << 18);
  size_t size = 1;
  while (size < span + size_t(max_lag) + 1) size *= 2;
  const Fft fft{int(size)};
  auto r = mix(ref, span, size);
  auto t = mix(test, span + size_t(max_lag), size);
  fft.forward(r.data());
  fft.forward(t.data());
  // Inverse of t * conj(r) through the forward transform of its conjugate.
  for (size_t k = 0; k < size; ++k) r[k] = std::conj(t[k] * std::conj(r[k]));
  fft.forward(r.data());
  long best = 0;
  double peak = -1;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    const double c = r[size_t(lag < 0 ? long(size) + lag : lag)].real();
    if (c > peak) {
      peak = c;
      best = lag;
    }
  }
  return best;
}

void apply_delay(Audio& ref, Audio& test, long delay) {
  Audio& later = delay >= 0 ? test : ref;
  const size_t drop = std::min(size_t(delay >= 0 ? delay : -delay), later.frames());
  for (auto& ch : later.channels) ch.erase(ch.begin(), ch.begin() + long(drop));
  const size_t n = std::min(ref.frames(), test.frames());
  for (auto& ch : ref.channels) ch.resize(n);
  for (auto& ch : test.channels) ch.resize(n);
}

}  // namespace varq::quality

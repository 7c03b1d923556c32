#pragma once
// Generated input audio and checks of decoded output for the user-path tests.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq::qa {

// A music-like test signal on the 16-bit scale: two partials per channel and a little noise.
inline double music(uint64_t i, int channel, double rate) {
  const double t = double(i) / rate;
  const double f = 220.0 * (channel + 1);
  const double noise = double((i * 2654435761u + uint64_t(channel) * 40503u) % 1000) - 500.0;
  return 9000 * std::sin(2 * M_PI * f * t) + 5000 * std::sin(2 * M_PI * 3 * f * t + channel) +
         noise;
}

inline void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// A PCM WAVE file of `frames` sample frames; samples are `music` at the given width.
inline std::vector<uint8_t> wave(uint64_t frames, uint16_t channels = 2, uint16_t bits = 16,
                                 uint32_t rate = 44100) {
  const int bytes = (bits + 7) / 8;
  std::vector<uint8_t> data;
  for (uint64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double v = music(i, c, rate);
      if (bytes == 1)
        data.push_back(uint8_t(int(std::lround(v / 256)) + 128));
      else
        put_le(data, uint64_t(int64_t(std::lround(std::ldexp(v, 8 * bytes - 16)))), bytes);
    }
  std::vector<uint8_t> w;
  auto text = [&](const char* t) {
    for (int k = 0; k < 4; ++k) w.push_back(uint8_t(t[k]));
  };
  text("RIFF");
  put_le(w, 36 + data.size(), 4);
  text("WAVE");
  text("fmt ");
  put_le(w, 16, 4);
  put_le(w, 1, 2);
  put_le(w, channels, 2);
  put_le(w, rate, 4);
  put_le(w, uint64_t(rate) * channels * bytes, 4);
  put_le(w, uint64_t(channels) * bytes, 2);
  put_le(w, bits, 2);
  text("data");
  put_le(w, data.size(), 4);
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

// Interleaved stereo samples of a 44-byte-header WAVE file as vqpdec writes it.
inline std::vector<int16_t> decoded_pairs(const std::vector<uint8_t>& file) {
  std::vector<int16_t> s;
  if (file.size() < 44 || std::string(file.begin(), file.begin() + 4) != "RIFF") return s;
  for (size_t k = 44; k + 1 < file.size(); k += 2)
    s.push_back(int16_t(uint16_t(file[k] | (file[k + 1] << 8))));
  return s;
}

// Signal-to-noise ratio in dB of decoded stereo against what each channel should carry.
template <typename Expected>
double snr_db(const std::vector<int16_t>& stereo, Expected expected) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2)
    for (int c = 0; c < 2; ++c) {
      const double want = expected(i / 2, c);
      signal += want * want;
      noise += (stereo[i + c] - want) * (stereo[i + c] - want);
    }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// A four-channel module: one looped square-wave sample playing a short rising line.
inline std::vector<uint8_t> tiny_module() {
  const int periods[] = {428, 381, 340, 320};
  std::vector<uint8_t> pattern;
  for (int row = 0; row < 64; ++row)
    for (int ch = 0; ch < 4; ++ch) {
      const int p = row % 4 == 0 && ch == 0 ? periods[(row / 4) % 4] : 0;
      pattern.push_back(uint8_t(p ? 0x00 | (p >> 8) : 0));
      pattern.push_back(uint8_t(p & 255));
      pattern.push_back(uint8_t(p ? 0x10 : 0));  // sample 1
      pattern.push_back(0);
    }
  return varq::test::make_module(pattern, 0x40);
}

inline double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

}  // namespace varq::qa

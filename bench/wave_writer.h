#pragma once
// The benchmark generators' one way of writing their signals: 16-bit PCM WAVE, interleaved.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace varq::bench {

// Writes `samples` (interleaved, `channels` per frame) to `path`; false when the file cannot be
// written in full.
inline bool write_wave16(const char* path, const std::vector<int16_t>& samples, uint32_t rate,
                         uint16_t channels) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  const auto add = [&bytes](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) bytes.push_back(uint8_t(v >> (8 * k)));
  };
  const auto tag = [&bytes](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
  const uint32_t data = uint32_t(samples.size() * 2);
  tag("RIFF"), add(36 + data, 4), tag("WAVE"), tag("fmt "), add(16, 4), add(1, 2);
  add(channels, 2), add(rate, 4), add(rate * channels * 2u, 4), add(channels * 2u, 2);
  add(16, 2), tag("data"), add(data, 4);
  for (int16_t s : samples) add(uint16_t(s), 2);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace varq::bench

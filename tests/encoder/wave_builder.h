#pragma once
// WAVE files of any layout for the encoder's tests.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace varq::enc::test {

struct WaveLayout {
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t rate = 44100;
  std::string before_data;    // chunks between "fmt " and "data"
  int64_t data_length = -1;   // the announced length; -1 = the real one
  uint16_t format_tag = 1;    // 0xFFFE writes the extensible fmt chunk with the fields below
  uint16_t valid_bits = 0;    // 0 = bits
  uint16_t sub_format = 1;    // the first two bytes of the sub-format GUID
  bool foreign_guid = false;  // a GUID outside the plain-format family
  int64_t channel_mask = -1;  // -1: 3 for stereo, else 0
};

inline WaveLayout extensible(uint16_t channels, uint16_t bits, uint16_t sub_format = 1,
                             uint16_t valid_bits = 0) {
  WaveLayout l;
  l.channels = channels;
  l.bits = bits;
  l.format_tag = 0xFFFE;
  l.sub_format = sub_format;
  l.valid_bits = valid_bits;
  return l;
}

inline WaveLayout layout(uint16_t channels, uint16_t bits, uint32_t rate = 44100,
                         std::string before_data = {}, int64_t data_length = -1,
                         uint16_t format_tag = 1) {
  WaveLayout l;
  l.channels = channels;
  l.bits = bits;
  l.rate = rate;
  l.before_data = std::move(before_data);
  l.data_length = data_length;
  l.format_tag = format_tag;
  return l;
}

// Low byte first. Bits above the given count are dropped; the count must not exceed 8, the width
// of v.
inline void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> wave_file(const WaveLayout& l, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  const uint16_t bytes = uint16_t((l.bits + 7) / 8);
  out.reserve(64 + l.before_data.size() + data.size());
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(s[i]));
  };
  const bool ext = l.format_tag == 0xFFFE;
  text("RIFF");
  put_le(out, (ext ? 60 : 36) + l.before_data.size() + data.size(), 4);
  text("WAVE");
  text("fmt ");
  put_le(out, ext ? 40 : 16, 4);
  put_le(out, l.format_tag, 2);
  put_le(out, l.channels, 2);
  put_le(out, l.rate, 4);
  put_le(out, uint64_t(l.rate) * bytes * l.channels, 4);
  put_le(out, uint64_t(bytes) * l.channels, 2);
  put_le(out, l.bits, 2);
  if (ext) {
    static const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    put_le(out, 22, 2);
    put_le(out, l.valid_bits != 0 ? l.valid_bits : l.bits, 2);
    put_le(out, l.channel_mask >= 0 ? uint64_t(l.channel_mask) : l.channels == 2 ? 3 : 0, 4);
    put_le(out, l.sub_format, 2);
    out.insert(out.end(), tail, tail + 14);
    if (l.foreign_guid) out.back() ^= 0xFF;
  }
  out.insert(out.end(), l.before_data.begin(), l.before_data.end());
  text("data");
  put_le(out, l.data_length < 0 ? data.size() : uint64_t(l.data_length), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Interleaved 16-bit samples as little-endian bytes.
inline std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) put_le(out, uint16_t(s), 2);
  return out;
}

// A stereo sine of `seconds` at 44.1 kHz, different frequencies left and right.
inline std::vector<int16_t> stereo_sine(size_t frames, double amplitude = 8000) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < frames; ++i) {
    // The cast does not clamp, so the amplitude has to stay within int16_t.
    s.push_back(int16_t(amplitude * std::sin(i * 0.0313)));
    s.push_back(int16_t(amplitude * std::sin(i * 0.0571)));
  }
  return s;
}

}  // namespace varq::enc::test

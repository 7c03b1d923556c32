#include "encoder/pcm_input.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "encoder/messages.h"

namespace varq::enc {

namespace {

constexpr float kLeftOffset = 0.001953125f;    // 2^-9
constexpr float kRightOffset = 0.0009765625f;  // 2^-10

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint32_t read32(std::FILE* f) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return 0xFFFFFFFFu;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t read16(std::FILE* f) {
  uint8_t b[2];
  if (std::fread(b, 1, 2, f) != 2) return 0xFFFFu;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}

constexpr uint32_t kPcm = 1;
constexpr uint32_t kIeeeFloat = 3;
constexpr uint32_t kExtensible = 0xFFFE;
constexpr int kExtensibleFmtLength = 40;

// The common tail of the sub-format GUIDs; the first two bytes carry the plain format tag.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Announced lengths from here on are what writers put when they cannot seek back (sox on a
// pipe writes 0x7FFFF000), not the length of the data.
constexpr uint64_t kUnreliableLength = 0x7FFFF000u;

int header_error(const char* text) {
  say("%s", text);
  return -1;
}

// Steps through the bytes after the format fields two at a time, as writers pad chunks to even
// lengths; a "data" at an odd distance is therefore not found.
bool find_data_chunk(std::FILE* f) {
  for (;;) {
    if (std::feof(f) || std::ferror(f)) return false;
    if (read16(f) != ('d' | 'a' << 8)) continue;
    if (read16(f) == ('t' | 'a' << 8)) return true;
  }
}

uint64_t announced_samples(const PcmSource& s) {
  const uint64_t item = uint64_t(s.bytes) * uint64_t(s.channels);
  const bool unreliable = s.data_length == 0 || s.data_length >= kUnreliableLength || item == 0 ||
                          s.block_align == 0 || s.data_length % item != 0;
  if (unreliable) return static_cast<uint64_t>(s.rate * 36000000.0L);
  return s.data_length / s.block_align;
}

// The format tag inside an extensible fmt chunk (after its size, valid bits and channel mask),
// or 0 when the chunk is too short or the GUID is not one of the plain formats. The channel
// mask is not used: channels are taken in their order, as for the plain format.
uint32_t sub_format(std::FILE* f, uint32_t fmt_length) {
  if (fmt_length < kExtensibleFmtLength) return 0;
  read16(f);
  read16(f);
  read32(f);
  const uint32_t format = read16(f);
  uint8_t tail[sizeof kGuidTail];
  if (std::fread(tail, 1, sizeof tail, f) != sizeof tail) return 0;
  return std::memcmp(tail, kGuidTail, sizeof tail) == 0 ? format : 0;
}

int8_t s8(uint8_t b) {
  return static_cast<int8_t>(b);
}

}  // namespace

PcmSource::~PcmSource() {
  close_pcm_input(*this);
}

bool input_at_end(const PcmSource& s) {
  return s.stream == nullptr || std::feof(s.stream) || std::ferror(s.stream);
}

int read_wave_header(PcmSource& s) {
  if (s.raw) return 0;
  std::FILE* f = s.stream;
  std::fseek(f, 0, SEEK_SET);
  if (read32(f) != fourcc("RIFF")) {
    read32(f);
    if (std::feof(f) || std::ferror(f))
      return header_error(" ERROR: Empty file or no data from coprocess!\n\n");
    return header_error(" ERROR: 'RIFF' not found in WAVE header!\n\n");
  }
  read32(f);
  if (read32(f) != fourcc("WAVE"))
    return header_error(" ERROR: 'WAVE' not found in WAVE header!\n\n");
  if (read32(f) != fourcc("fmt "))
    return header_error(" ERROR: 'fmt ' not found in WAVE header!\n\n");
  const uint32_t fmt_length = read32(f);
  const uint32_t tag = read16(f);
  s.channels = static_cast<int>(read16(f));
  s.rate = read32(f);
  read32(f);
  s.block_align = static_cast<uint16_t>(read16(f));
  s.bits = static_cast<int>(read16(f));
  s.bytes = (s.bits + 7) / 8;
  const uint32_t format = tag == kExtensible ? sub_format(f, fmt_length) : tag;
  if (format != kPcm && format != kIeeeFloat)
    return header_error(" ERROR: WAVE file has no linear PCM format!\n\n");
  s.floating = format == kIeeeFloat;
  if (!find_data_chunk(f)) return -1;
  s.data_length = read32(f);
  if (std::feof(f)) return -1;
  s.sample_count = announced_samples(s);
  return 0;
}

float sample_value(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return static_cast<float>((p[0] - 128) * 256);
    case 2:
      return static_cast<float>(p[0] + s8(p[1]) * 256);
    case 3:
      return p[0] / 256.0f + p[1] + static_cast<float>(s8(p[2]) * 256);
    default:
      return static_cast<float>(p[0] / 65536.0 + p[1] / 256.0 + p[2] + s8(p[3]) * 256);
  }
}

float float_sample_value(const uint8_t* p, int bytes) {
  constexpr double kLimit = 2147483648.0;  // far beyond full scale, yet finite in every sum
  uint64_t bits = 0;
  for (int i = bytes - 1; i >= 0; --i) bits = bits << 8 | p[i];
  const double x = bytes == 8 ? std::bit_cast<double>(bits)
                              : double(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  if (std::isnan(x)) return 0;
  return static_cast<float>(std::clamp(x * 32768.0, -kLimit, kLimit));
}

namespace {

float value_at(const PcmSource& s, const uint8_t* p) {
  return s.floating ? float_sample_value(p, s.bytes) : sample_value(p, s.bytes);
}

// Channels of a 5..8-channel 16-bit item, taken as L, C, R, LS, RS.
void downmix(const float* v, float sl, float sr, float& l, float& r) {
  l = static_cast<float>(sl * (0.4142 * v[0] + 0.2928 * v[1] + 0.2928 * v[3] - 0.1464 * v[4]) +
                         kLeftOffset);
  r = static_cast<float>(sr * (0.4142 * v[2] + 0.2928 * v[1] + 0.2928 * v[4] - 0.1464 * v[3]) +
                         kRightOffset);
}

void convert_item(const PcmSource& s, const uint8_t* item, float sl, float sr, float& l, float& r) {
  if (s.channels == 1) {
    const float u = value_at(s, item) * sl;
    l = u + kLeftOffset;
    r = u + kRightOffset;
    return;
  }
  if (s.channels >= 5 && s.bytes == 2 && !s.floating) {
    float v[5];
    for (int c = 0; c < 5; ++c) v[c] = sample_value(item + 2 * c, 2);
    downmix(v, sl, sr, l, r);
    return;
  }
  l = value_at(s, item) * sl + kLeftOffset;
  r = value_at(s, item + s.bytes) * sr + kRightOffset;
}

inline void stereo16_item(const uint8_t* item, float sl, float sr, float& l, float& r) {
  l = static_cast<float>(item[0] + s8(item[1]) * 256) * sl + kLeftOffset;
  r = static_cast<float>(item[2] + s8(item[3]) * 256) * sr + kRightOffset;
}

// stereo16_item and the mid and side values for groups of four items; returns how many items
// it did (none where memory order is not little-endian).
int stereo16_block(const uint8_t* items, int n, float sl, float sr, PcmWindow& w, int k) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  using Shorts = int16_t __attribute__((vector_size(16)));
  using Floats = float __attribute__((vector_size(16)));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Shorts v;
    std::memcpy(&v, items + 4 * i, sizeof v);
    const Floats l =
        __builtin_convertvector(__builtin_shufflevector(v, v, 0, 2, 4, 6), Floats) * sl +
        kLeftOffset;
    const Floats r =
        __builtin_convertvector(__builtin_shufflevector(v, v, 1, 3, 5, 7), Floats) * sr +
        kRightOffset;
    const Floats mid = 0.5f * (l + r), side = 0.5f * (l - r);
    std::memcpy(&w.ch[kLeft][k + i], &l, sizeof l);
    std::memcpy(&w.ch[kRight][k + i], &r, sizeof r);
    std::memcpy(&w.ch[kMid][k + i], &mid, sizeof mid);
    std::memcpy(&w.ch[kSide][k + i], &side, sizeof side);
  }
  return i;
#else
  (void)items, (void)n, (void)sl, (void)sr, (void)w, (void)k;
  return 0;
#endif
}

}  // namespace

int read_pcm_block(PcmSource& s, int n, PcmWindow& w, int k, float sl, float sr, bool& silent) {
  n = std::clamp(n, 0, kFrameSamples);
  k = std::clamp(k, 0, kWindowLength - n);
  const size_t item = static_cast<size_t>(s.bytes) * static_cast<size_t>(s.channels);
  if (item == 0 || item > size_t(kMaxSampleBytes) * kMaxInputChannels || s.stream == nullptr) {
    silent = true;
    return 0;
  }
  const size_t got = std::fread(s.buffer.data(), item, static_cast<size_t>(n), s.stream);
  const uint8_t* begin = s.buffer.data();
  const uint8_t* end = begin + got * item;
  silent = std::all_of(begin, end, [](uint8_t b) { return b == 0; });
  std::memset(s.buffer.data() + got * item, s.bytes == 1 ? 0x80 : 0, (n - got) * item);
  const bool plain_stereo = s.bytes == 2 && s.channels == 2;
  int i = plain_stereo ? stereo16_block(s.buffer.data(), n, sl, sr, w, k) : 0;
  for (; i < n; ++i) {
    float l, r;
    if (plain_stereo)  // the usual layout, without the per-sample dispatch; the same values
      stereo16_item(s.buffer.data() + i * item, sl, sr, l, r);
    else
      convert_item(s, s.buffer.data() + i * item, sl, sr, l, r);
    w.ch[kLeft][k + i] = l;
    w.ch[kRight][k + i] = r;
    w.ch[kMid][k + i] = 0.5f * (l + r);
    w.ch[kSide][k + i] = 0.5f * (l - r);
  }
  return static_cast<int>(got);
}

}  // namespace varq::enc

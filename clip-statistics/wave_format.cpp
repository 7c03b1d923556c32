/*
 * Parses a WAVE header from a forward-only stream and converts raw samples to 16 bits. The header
 * reader walks the chunks, has the fmt chunk checked and stops right behind the head of the data
 * chunk, so the caller's next read gets the first sample. The sample type found there fixes both
 * the width of each sample to read and the branch the conversion takes. Values are put together
 * byte by byte, so the host's byte order plays no part.
 */
#include "clip-statistics/wave_format.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace varq::clip {
namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
// With this tag the real format is found in the sub-format GUID at offset 24 of the chunk.
constexpr uint16_t kExtensible = 0xFFFE;
constexpr std::size_t kExtensibleFmtBytes = 40;
constexpr std::size_t kFmtBytesRead = 40;
// Stands in the length field when the writer could not fill it in; data_bytes then stays empty.
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

// The common tail of the sub-format GUIDs; their first two bytes carry the plain format tag.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Discards bytes by reading them; 10000 bytes take reads of 4096, 4096 and 1808. False means that
// the stream ended or failed first.
bool skip(std::FILE* stream, uint64_t n) {
  std::array<uint8_t, 4096> scratch;
  while (n > 0) {
    std::size_t want = n < scratch.size() ? std::size_t(n) : scratch.size();
    if (std::fread(scratch.data(), 1, want, stream) != want) return false;
    n -= want;
  }
  return true;
}

WaveHeader refused(std::string reason) {
  WaveHeader h;
  h.status = WaveHeader::Status::refused;
  h.reason = std::move(reason);
  return h;
}

std::optional<SampleType> sample_type(uint16_t tag, int bits) {
  if (tag == kFloat) {
    if (bits == 32) return SampleType::f32;
    if (bits == 64) return SampleType::f64;
    return std::nullopt;
  }
  // Integer widths round up to whole bytes: 12 bits are read as s16 and 20 bits as s24, as WAVE
  // keeps the valid bits at the top of the container. Zero bits or more than 32 match no case.
  switch ((bits + 7) / 8) {
    case 1:
      return SampleType::u8;
    case 2:
      return SampleType::s16;
    case 3:
      return SampleType::s24;
    case 4:
      return SampleType::s32;
  }
  return std::nullopt;
}

// The fmt chunk's fields; an empty reason means they describe samples that can be counted.
WaveHeader parse_fmt(const uint8_t* f, std::size_t length) {
  // The length is that of the bytes read, at most 40; the plain fields end at byte 16.
  if (length < 16) return refused("its fmt chunk is too short");
  uint16_t tag = le16(f);
  const int channels = le16(f + 2), align = le16(f + 12), bits = le16(f + 14);
  if (tag == kExtensible) {
    // The tail starts behind the two tag bytes, at 26, and its 14 bytes end exactly at 40.
    if (length < kExtensibleFmtBytes || std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0)
      return refused("its extensible format names no linear PCM or float sub-format");
    tag = le16(f + 24);
  }
  if (tag != kPcm && tag != kFloat)
    return refused("WAVE format " + std::to_string(tag) + " is neither linear PCM nor float");
  std::optional<SampleType> type = sample_type(tag, bits);
  if (!type || channels == 0)
    return refused(std::to_string(bits) + "-bit samples in " + std::to_string(channels) +
                   " channels cannot be read");
  WaveHeader h;
  h.format.type = *type;
  h.format.channels = channels;
  // Samples must be packed without gaps, because they are read as one run: stereo at 24 bits needs
  // 2 * 3 = 6, and an alignment of 8 is refused.
  if (std::size_t(align) != std::size_t(channels) * h.format.sample_bytes())
    return refused("its block alignment " + std::to_string(align) + " does not fit " +
                   std::to_string(channels) + " channels of " + std::to_string(bits) + " bits");
  h.status = WaveHeader::Status::ok;
  return h;
}

}  // namespace

std::size_t WaveFormat::sample_bytes() const {
  switch (type) {
    case SampleType::u8:
      return 1;
    case SampleType::s16:
      return 2;
    case SampleType::s24:
      return 3;
    case SampleType::s32:
    case SampleType::f32:
      return 4;
    case SampleType::f64:
      return 8;
  }
  return 2;
}

// An empty return value carries the default status short_header, so each read that comes up short
// reports a truncated header.
WaveHeader read_wave_header(std::FILE* stream) {
  uint8_t riff[12];
  if (std::fread(riff, 1, sizeof riff, stream) != sizeof riff) return {};
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return refused("it is no RIFF WAVE file");
  std::optional<WaveHeader> fmt;
  for (;;) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, sizeof chunk, stream) != sizeof chunk) return {};
    const uint32_t length = le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!fmt) return refused("its data come before the fmt chunk");
      if (length != kUnknownLength) fmt->format.data_bytes = length;
      return *fmt;
    }
    // Summed in 64 bits, as an odd length of 0xFFFFFFFF plus its pad byte would wrap to 0.
    uint64_t rest = uint64_t(length) + (length & 1);  // chunks are padded to even lengths
    // Only the first fmt chunk counts; a further one is skipped like any other chunk.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !fmt) {
      std::array<uint8_t, kFmtBytesRead> f{};
      const std::size_t n = length < f.size() ? length : f.size();
      if (std::fread(f.data(), 1, n, stream) != n) return {};
      fmt = parse_fmt(f.data(), n);
      if (fmt->status != WaveHeader::Status::ok) return *fmt;
      // What remains is the part beyond 40 bytes and the pad byte: a length of 17 gives 18 - 17 =
      // 1 byte to skip.
      rest -= n;
    }
    if (!skip(stream, rest)) return {};
  }
}

void to_16bit(const uint8_t* in, std::size_t count, SampleType type, int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    switch (type) {
      case SampleType::u8:
        // Unsigned bytes have their zero at 128, so 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        out[i] = int16_t((int(in[i]) - 128) * 256);
        break;
      case SampleType::s16:
        out[i] = int16_t(le16(in + 2 * i));
        break;
      case SampleType::s24:
        // Leaving out the lowest byte rounds down for negative values too: -1, stored as FF FF FF,
        // stays -1.
        out[i] = int16_t(le16(in + 3 * i + 1));
        break;
      case SampleType::s32:
        out[i] = int16_t(le16(in + 4 * i + 2));
        break;
      case SampleType::f32:
      case SampleType::f64: {
        const bool wide = type == SampleType::f64;
        uint64_t bits = 0;
        const uint8_t* p = in + (wide ? 8 : 4) * i;
        // Starts at the last byte, the most significant one in little-endian order.
        for (int b = wide ? 7 : 3; b >= 0; --b) bits = bits << 8 | p[b];
        double x =
            wide ? std::bit_cast<double>(bits) : double(std::bit_cast<float>(uint32_t(bits)));
        x = std::floor(x * 32768.0);
        // Limited before the cast, since converting a double outside the target's range is
        // undefined: 1.0 scales to 32768 and becomes 32767. NaN passes both comparisons unchanged,
        // hence its own test.
        out[i] = std::isnan(x) ? 0 : int16_t(x < -32768.0 ? -32768.0 : x > 32767.0 ? 32767.0 : x);
        break;
      }
    }
  }
}

}  // namespace varq::clip

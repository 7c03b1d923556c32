/*
 * Walks the chunks of a RIFF file until the first data chunk, remembering the format chunk met on
 * the way, then loads the samples and splits them into one float vector per channel. The format
 * has to come before the data and pass supported() first, because the sample reader and the frame
 * arithmetic rely on its channel count and sample width. Other chunks are skipped by seeking.
 */
#include "quality/wave_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace varq::quality {
namespace {

struct FileCloser {
  // unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
  return uint16_t(p[0] | p[1] << 8);
}

struct Format {
  int tag = 0;  // 1 integer PCM, 3 float
  int channels = 0;
  uint32_t rate = 0;
  int bits = 0;
};

bool parse_fmt(const unsigned char* p, uint32_t size, Format& fmt) {
  if (size < 16) return false;
  fmt.tag = le16(p);
  fmt.channels = le16(p + 2);
  fmt.rate = le32(p + 4);
  fmt.bits = le16(p + 14);
  // WAVE_FORMAT_EXTENSIBLE carries the real tag in its sub-format GUID.
  if (fmt.tag == 0xFFFE && size >= 26) fmt.tag = le16(p + 24);
  return true;
}

float sample_at(const unsigned char* p, const Format& fmt) {
  if (fmt.tag == 3 && fmt.bits == 32) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  // supported() admits float samples of 32 or 64 bits only, so what is left here is a double.
  if (fmt.tag == 3) {
    double d;
    std::memcpy(&d, p, 8);
    return float(d);
  }
  switch (fmt.bits) {
    case 16:
      return float(int16_t(le16(p))) / 32768.0f;
    case 24:
      // Loads the sample into the top three bytes, masks off the byte in front of it, and lets the
      // signed division by 256 extend the sign: bytes 00 00 80 become 0x80000000, then -8388608,
      // then -1.0.
      return float(int32_t(le32(p - 1) & 0xFFFFFF00u) / 256) / 8388608.0f;
    default:
      return float(double(int32_t(le32(p))) / 2147483648.0);
  }
}

bool supported(const Format& fmt) {
  if (fmt.channels < 1 || fmt.channels > 8 || fmt.rate == 0) return false;
  if (fmt.tag == 1) return fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32;
  return fmt.tag == 3 && (fmt.bits == 32 || fmt.bits == 64);
}

bool read_data(FILE* f, uint32_t size, const Format& fmt, Audio& audio) {
  // Bytes per frame; not zero, since supported() demands at least one channel and 16 bits.
  const size_t width = size_t(fmt.bits / 8) * size_t(fmt.channels);
  std::vector<unsigned char> bytes;
  // A streamed WAVE file leaves the size open (0 or all ones): read to the end.
  const bool open_size = size == 0 || size == 0xFFFFFFFFu;
  unsigned char buf[1 << 16];
  size_t want = open_size ? SIZE_MAX : size;
  while (want > 0) {
    const size_t n = std::fread(buf, 1, std::min(sizeof buf, want), f);
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    want -= n;
  }
  // Counts what was really read, so a file shorter than its header says yields the frames it has,
  // and the division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames.
  const size_t frames = bytes.size() / width;
  audio.rate = fmt.rate;
  audio.channels.assign(size_t(fmt.channels), std::vector<float>(frames));
  // One byte of slack in front lets the 24-bit reader load four bytes.
  bytes.insert(bytes.begin(), 0);
  const size_t step = size_t(fmt.bits / 8);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < fmt.channels; ++c)
      audio.channels[size_t(c)][i] = sample_at(&bytes[1 + i * width + size_t(c) * step], fmt);
  return true;
}

}  // namespace

bool read_wave(const std::string& path, Audio& audio, std::string& error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char head[12];
  if (std::fread(head, 1, 12, f.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = path + ": not a WAVE file";
    return false;
  }
  Format fmt;
  bool have_fmt = false;
  unsigned char chunk[8];
  while (std::fread(chunk, 1, 8, f.get()) == 8) {
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      std::vector<unsigned char> body(std::max<uint32_t>(size, 16));
      if (size > 4096 || std::fread(body.data(), 1, size, f.get()) != size ||
          !parse_fmt(body.data(), size, fmt)) {
        error = path + ": damaged format chunk";
        return false;
      }
      // Chunks start at even offsets, so an odd length is followed by a pad byte that the size
      // leaves out.
      if (size & 1) std::fgetc(f.get());
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without a format the bytes cannot be interpreted, so this ends in the error after the
      // loop.
      if (!have_fmt) break;
      if (!supported(fmt)) {
        error = path + ": unsupported sample format (16/24/32-bit integer or float PCM only)";
        return false;
      }
      return read_data(f.get(), size, fmt, audio);
    } else if (std::fseek(f.get(), long(size) + long(size & 1), SEEK_CUR) != 0) {
      break;
    }
  }
  error = path + ": not a WAVE file (no format or data chunk)";
  return false;
}

}  // namespace varq::quality

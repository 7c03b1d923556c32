// The RIFF WAVE header of the encoder's input: the format chunk and the walk to the data chunk.
#include <algorithm>
#include <array>
#include <cstring>

#include "encoder/messages.h"
#include "encoder/pcm_input.h"

namespace varq::enc {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint32_t le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

constexpr uint32_t kPcm = 1;
constexpr uint32_t kIeeeFloat = 3;
constexpr uint32_t kExtensible = 0xFFFE;
constexpr uint32_t kFormatFields = 16;
constexpr uint32_t kExtensibleFmtLength = 40;

// The common tail of the sub-format GUIDs; the first two bytes carry the plain format tag.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Announced lengths from here on are what writers put when they cannot seek back (sox on a
// pipe writes 0x7FFFF000), not the length of the data.
constexpr uint64_t kUnreliableLength = 0x7FFFF000u;

// Reads the header's bytes; the bytes of one chunk header can be handed back, so that a walk
// that has lost step goes on as the two-byte search over the same bytes.
struct HeaderReader {
  std::FILE* f;
  bool seekable;
  std::array<uint8_t, 8> held{};
  size_t held_at = 0, held_end = 0;

  bool bytes(uint8_t* out, size_t n) {
    while (n > 0 && held_at < held_end) {
      *out++ = held[held_at++];
      --n;
    }
    return n == 0 || std::fread(out, 1, n, f) == n;
  }
  uint32_t u16() {
    uint8_t b[2];
    return bytes(b, 2) ? uint32_t(b[0]) | uint32_t(b[1]) << 8 : 0xFFFFu;
  }
  uint32_t u32() {
    uint8_t b[4];
    return bytes(b, 4) ? le32(b) : 0xFFFFFFFFu;
  }
  void hand_back(const uint8_t* b, size_t n) {
    std::memcpy(held.data(), b, n);
    held_at = 0;
    held_end = n;
  }
  bool at_end() const { return held_at == held_end && (std::feof(f) || std::ferror(f)); }
  bool skip(uint64_t n) {
    if (seekable && n < (uint64_t(1) << 62)) return fseeko(f, off_t(n), SEEK_CUR) == 0;
    uint8_t sink[4096];
    for (; n > 0; n -= std::min<uint64_t>(n, sizeof sink))
      if (!bytes(sink, std::min<uint64_t>(n, sizeof sink))) return false;
    return true;
  }
};

int header_error(const char* text) {
  say("%s", text);
  return -1;
}

// The search of files whose chunk lengths cannot be followed: two bytes at a time, as writers
// pad chunks to even lengths, so that a "data" at an odd distance is not found.
bool search_data(HeaderReader& r, uint64_t& length) {
  for (;;) {
    if (r.at_end()) return false;
    if (r.u16() != ('d' | 'a' << 8)) continue;
    if (r.u16() == ('t' | 'a' << 8)) break;
  }
  uint8_t b[4];
  if (!r.bytes(b, 4)) return false;
  length = le32(b);
  return true;
}

// A chunk id is four printable characters; anything else means the lengths have lost step.
bool plausible_id(const uint8_t* id) {
  return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

enum class Walk { kFound, kLost, kEnd };

// Follows id, length and pad byte from chunk to chunk up to the chunk `wanted`.
Walk walk_to(HeaderReader& r, uint32_t wanted, uint32_t& length) {
  for (;;) {
    uint8_t head[8];
    if (!r.bytes(head, 8)) return Walk::kEnd;
    length = le32(head + 4);
    if (le32(head) == wanted) return Walk::kFound;
    if (!plausible_id(head)) {
      r.hand_back(head, 8);
      return Walk::kLost;
    }
    if (!r.skip(uint64_t(length) + (length & 1))) return Walk::kEnd;
  }
}

// The data chunk behind the format chunk. Where the walk fails, a file is searched two bytes at
// a time from the end of the format fields, so that every file that search reads is still read;
// a pipe is searched on from where the walk lost step.
bool find_data(HeaderReader& r, uint32_t fmt_rest, uint64_t& length) {
  const off_t fields_end = r.seekable ? ftello(r.f) : -1;
  uint32_t chunk = 0;
  const Walk w = r.skip(uint64_t(fmt_rest)) ? walk_to(r, fourcc("data"), chunk) : Walk::kEnd;
  if (w == Walk::kFound) {
    length = chunk;
    return true;
  }
  if (fields_end >= 0) {
    std::clearerr(r.f);
    r.held_at = r.held_end = 0;
    if (fseeko(r.f, fields_end, SEEK_SET) != 0) return false;
  }
  return search_data(r, length);
}

uint64_t announced_samples(const PcmSource& s) {
  const uint64_t item = uint64_t(s.bytes) * uint64_t(s.channels);
  const bool unreliable = s.data_length == 0 || s.data_length >= kUnreliableLength || item == 0 ||
                          s.block_align == 0 || s.data_length % item != 0;
  if (unreliable) return static_cast<uint64_t>(s.rate * 36000000.0L);
  return s.data_length / s.block_align;
}

// The format tag inside an extensible fmt chunk (after its size and valid bits, with the
// channel mask kept), or 0 when the chunk is too short or the GUID is not a plain format's.
uint32_t sub_format(HeaderReader& r, PcmSource& s, uint32_t fmt_length) {
  if (fmt_length < kExtensibleFmtLength) return 0;
  r.u16();
  r.u16();
  s.channel_mask = r.u32();
  const uint32_t format = r.u16();
  uint8_t tail[sizeof kGuidTail];
  if (!r.bytes(tail, sizeof tail)) return 0;
  return std::memcmp(tail, kGuidTail, sizeof tail) == 0 ? format : 0;
}

int check_riff(HeaderReader& r) {
  if (r.u32() != fourcc("RIFF")) {
    r.u32();
    if (r.at_end()) return header_error(" ERROR: Empty file or no data from coprocess!\n\n");
    return header_error(" ERROR: 'RIFF' not found in WAVE header!\n\n");
  }
  r.u32();
  if (r.u32() != fourcc("WAVE"))
    return header_error(" ERROR: 'WAVE' not found in WAVE header!\n\n");
  return 0;
}

// The format fields; returns the bytes of the fmt chunk left behind them, or -1.
int64_t read_format(HeaderReader& r, PcmSource& s, uint32_t fmt_length) {
  const uint32_t tag = r.u16();
  s.channels = static_cast<int>(r.u16());
  s.rate = r.u32();
  r.u32();
  s.block_align = static_cast<uint16_t>(r.u16());
  s.bits = static_cast<int>(r.u16());
  s.bytes = (s.bits + 7) / 8;
  s.channel_mask = 0;
  const uint32_t format = tag == kExtensible ? sub_format(r, s, fmt_length) : tag;
  if (format != kPcm && format != kIeeeFloat)
    return header_error(" ERROR: WAVE file has no linear PCM format!\n\n");
  s.floating = format == kIeeeFloat;
  const uint32_t used = tag == kExtensible ? kExtensibleFmtLength : kFormatFields;
  return fmt_length >= used ? int64_t(fmt_length - used + (fmt_length & 1)) : 0;
}

}  // namespace

int read_wave_header(PcmSource& s) {
  if (s.raw) return 0;
  // Pipes, FIFOs and terminals cannot move; a file on standard input can.
  HeaderReader r{s.stream, ftello(s.stream) >= 0};
  std::fseek(s.stream, 0, SEEK_SET);
  if (check_riff(r) < 0) return -1;
  // Chunks in front of the format chunk (JUNK, bext) are passed over.
  uint32_t fmt_length = 0;
  if (walk_to(r, fourcc("fmt "), fmt_length) != Walk::kFound)
    return header_error(" ERROR: 'fmt ' not found in WAVE header!\n\n");
  const int64_t fmt_rest = read_format(r, s, fmt_length);
  if (fmt_rest < 0) return -1;
  if (!find_data(r, static_cast<uint32_t>(fmt_rest), s.data_length)) return -1;
  s.sample_count = announced_samples(s);
  return 0;
}

}  // namespace varq::enc

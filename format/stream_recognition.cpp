/*
 * Classifies an input by its first four bytes and words the messages for the result. Other
 * formats' signatures are tested first, then ID3 tags, then the version 7 magic; what is left is
 * tried as the 4-6 layout, which has no magic and only a version number to go by. After an Id3v2
 * result with a non-zero length, the caller can skip the tag and recognise again.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/stream_header.h"

namespace varq {
namespace {

constexpr const char* kProjectWebAddress = "https://varq.example.org/";

struct ForeignSignature {
  char bytes[4];
  const char* name;
};

constexpr ForeignSignature kForeignSignatures[] = {
    {{'M', 'A', 'C', ' '}, "Monkey's Audio"},
    {{'R', 'I', 'F', 'F'}, "Microsoft WAVE"},
    {{'L', 'P', 'A', 'C'}, "LPAC"},
    {{'R', 'K', 'A', '7'}, "RKAU"},
    {{'f', 'L', 'a', 'C'}, "FLAC"},
    {{'O', 'g', 'g', 'S'}, "Ogg Stream"},
    {{'A', 'D', 'I', 'F'}, "AAC Audio Data Interchange Format"},
    {{'a', 'j', 'k', 'g'}, "Shorten"},
    {{'.', 'r', 'a', 'y'}, "Real Audio"},
    {{'S', 'Z', '\n', '\x04'}, "szip"},
};

template <typename... Args>
std::string format_text(const char* format, Args... args) {
  char text[512];
  const int n = std::snprintf(text, sizeof text, format, args...);
  // snprintf returns the length it wanted, which can exceed the buffer; the limit keeps the copy
  // to the 511 characters actually stored.
  return std::string(text, n < 0 ? 0 : std::min(size_t(n), sizeof text - 1));
}

}  // namespace

uint32_t id3v2_length(std::span<const uint8_t> tag_start) {
  if (tag_start.size() < 10) return 0;
  uint32_t size = 0;
  for (size_t i = 6; i < 10; ++i) {
    if (tag_start[i] & 0x80) return 0;
    // Each byte carries seven bits: 00 00 02 01 gives 2 << 7 | 1 = 257, so 267 bytes with the
    // 10-byte header. Four such bytes stay below 2^28, so the sum cannot overflow.
    size = size << 7 | tag_start[i];
  }
  const bool footer = (tag_start[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

Recognition recognize_stream(std::span<const uint8_t> start) {
  uint8_t b[4] = {0, 0, 0, 0};
  // Missing bytes stay 0; the test for empty keeps a null pointer away from memcpy.
  if (!start.empty()) std::memcpy(b, start.data(), std::min(start.size(), sizeof b));
  const uint32_t w =
      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  Recognition r;
  for (const ForeignSignature& sig : kForeignSignatures) {
    if (std::memcmp(b, sig.bytes, 4) == 0) {
      r.kind = StreamKind::Foreign;
      r.foreign_name = sig.name;
      return r;
    }
  }
  if (std::memcmp(b, "ID3", 3) == 0 && b[3] >= 1 && b[3] <= 4) {
    r.kind = StreamKind::Id3v2;
    r.id3_length = id3v2_length(start);
    return r;
  }
  const bool magic = std::memcmp(b, "VQX", 3) == 0;
  r.version = b[3];
  if (magic && (b[3] == kVersion7 || b[3] == kVersion71)) {
    r.kind = StreamKind::Version7;
  } else if (magic && b[3] > 0x71) {
    r.kind = StreamKind::TooNew;
  } else {
    // The 4-6 layout holds its version behind the top 11 bits of the first word. A "VQX" start
    // with another version byte, such as 0x08, also gets here; its letters read as 778, so it ends
    // as NotStream.
    r.version = (w >> 11) & 1023;
    r.kind = r.version >= 4 && r.version <= 6 ? StreamKind::Version4to6 : StreamKind::NotStream;
  }
  return r;
}

std::string recognition_message(const Recognition& r) {
  switch (r.kind) {
    case StreamKind::Foreign:
      return format_text("\nvqpdec: Input File is a %s file\n", r.foreign_name);
    case StreamKind::Id3v2:
      return "\nvqpdec: Stream was corrupted by an ID3 Version 2 tagger\n\n";
    case StreamKind::TooNew:
      return format_text(
          "\nvqpdec: Input File seems to be a VRQ file StreamVersion %u.%u\nVisit %s and update "
          "your software.\n\n",
          r.version & 15, r.version >> 4, kProjectWebAddress);
    case StreamKind::NotStream:
      return format_text(
          "\nvqpdec: Input File is not a VRQ file, neither SV 4...6 nor SV 7 (SV %u)\n", r.version);
    case StreamKind::Version7:
    case StreamKind::Version4to6:
      break;
  }
  return {};
}

std::string id3v2_skip_message(uint32_t id3_length) {
  // A tag of 267 bytes is reported as 66 words and 24 bits.
  return format_text("\b\b\b\b, ignore %lu words and %u bits ...\n\a",
                     static_cast<unsigned long>(id3_length / 4), (id3_length % 4) * 8);
}

bool is_supported_version(uint32_t version) {
  return (version >= 4 && version <= 7) || version == kVersion71;
}

std::string unsupported_version_message(uint32_t version) {
  return format_text(
      "\nvqpdec: Internal error\n\nvqpdec: Not a VRQ file, neither SV 4...6 nor SV 7 (SV %u.%u)\n",
      version & 15, version >> 4);
}

}  // namespace varq

/*
 * Checks how the kind of a file is decided from its first bytes and which message the user gets
 * for it. The tests pass short byte strings to recognize_stream() and compare kind, version and
 * text; others cover the length of a leading ID3v2 tag and the set of versions that can be
 * decoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/stream_header.h"

namespace varq {
namespace {

// Copies by length, so zero bytes inside the string survive; the cases therefore give explicit
// lengths where they contain zeros.
std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(Recognition, DecidesByTheFirstWord) {
  struct Case {
    std::string start;
    StreamKind kind;
    uint32_t version;
    // A null pointer means that the text is not compared.
    const char* message;
  };
  const Case cases[] = {
      {std::string("VQX\x07", 4), StreamKind::Version7, 0x07, ""},
      {std::string("VQX\x17", 4), StreamKind::Version7, 0x17, ""},
      // An unknown version byte falls through to the old layout: bits 20-11 of 0x08585156.
      {std::string("VQX\x08", 4), StreamKind::NotStream, (0x08585156u >> 11) & 1023,
       "\nvqpdec: Input File is not a VRQ file, neither SV 4...6 nor SV 7 (SV 778)\n"},
      {std::string("VQX\x71", 4), StreamKind::NotStream, (0x71585156u >> 11) & 1023, nullptr},
      {std::string("VQX\x72", 4), StreamKind::TooNew, 0x72,
       "\nvqpdec: Input File seems to be a VRQ file StreamVersion 2.7\nVisit "
       "https://varq.example.org/ and update your software.\n\n"},
      {std::string("RIFF"), StreamKind::Foreign, 0,
       "\nvqpdec: Input File is a Microsoft WAVE file\n"},
      {std::string("SZ\n\x04", 4), StreamKind::Foreign, 0, "\nvqpdec: Input File is a szip file\n"},
      {std::string("fLaC"), StreamKind::Foreign, 0, "\nvqpdec: Input File is a FLAC file\n"},
      {std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10), StreamKind::Id3v2, 0,
       "\nvqpdec: Stream was corrupted by an ID3 Version 2 tagger\n\n"},
      {std::string("ID3\x05", 4), StreamKind::NotStream, (0x05334449u >> 11) & 1023, nullptr},
      {std::string("\0\0\0\0", 4), StreamKind::NotStream, 0,
       "\nvqpdec: Input File is not a VRQ file, neither SV 4...6 nor SV 7 (SV 0)\n"},
      {std::string("VQ"), StreamKind::NotStream, (0x5156u >> 11) & 1023, nullptr},  // short input
      {std::string(), StreamKind::NotStream, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const Recognition r = recognize_stream(bytes_of(c.start));
    EXPECT_EQ(r.kind, c.kind);
    // The version column is a mere placeholder for these two kinds.
    if (c.kind != StreamKind::Foreign && c.kind != StreamKind::Id3v2) {
      EXPECT_EQ(r.version, c.version);
    }
    if (c.message != nullptr) {
      EXPECT_EQ(recognition_message(r), c.message);
    }
  }
}

TEST(Recognition, Versions4To6FromBits20To11) {
  for (const uint32_t version : {4u, 5u, 6u}) {
    // The bit rate sits in the top 9 bits and the version in bits 20-11. The word is stored low
    // byte first, so the version is spread over the second and third bytes.
    const uint32_t w = 192u << 23 | version << 11;
    const std::vector<uint8_t> b = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16),
                                    uint8_t(w >> 24)};
    const Recognition r = recognize_stream(b);
    EXPECT_EQ(r.kind, StreamKind::Version4to6);
    EXPECT_EQ(r.version, version);
  }
}

TEST(Recognition, Id3v2LengthAndSkipMessage) {
  struct Case {
    std::string tag;
    uint32_t length;
  };
  // The last four bytes hold 7 bits each: 02 01 is 2 * 128 + 1 = 257, and the 10-byte tag header
  // makes 267. A footer adds another 10. A size byte with its top bit set, or fewer than 10 bytes,
  // gives 0.
  const Case cases[] = {
      {std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10), 267},
      {std::string("ID3\x04\x00\x10\x00\x00\x02\x01", 10), 277},  // footer present
      {std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10), 10 + 0x0FFFFFFF},
      {std::string("ID3\x03\x00\x00\x00\x80\x02\x01", 10), 0},  // not synchsafe
      {std::string("ID3\x03\x00\x00\x00", 7), 0},               // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id3v2_length(bytes_of(c.tag)), c.length);
    EXPECT_EQ(recognize_stream(bytes_of(c.tag)).id3_length, c.length);
  }
  // 267 bytes are 66 words of 4 bytes plus 3 bytes, which are 24 bits.
  EXPECT_EQ(id3v2_skip_message(267), "\b\b\b\b, ignore 66 words and 24 bits ...\n\a");
}

TEST(Recognition, VersionsTheFrameDecodersHandle) {
  for (const uint32_t v : {4u, 5u, 6u, 7u, 0x17u}) EXPECT_TRUE(is_supported_version(v)) << v;
  // The low nibble is the major version and the high nibble the minor one, so 0x27 is printed as
  // 7.2. Minor version 1 is accepted for major version 7 but not for 6.
  for (const uint32_t v : {0u, 3u, 8u, 0x27u, 0x16u}) EXPECT_FALSE(is_supported_version(v)) << v;
  EXPECT_EQ(unsupported_version_message(0x27),
            "\nvqpdec: Internal error\n\nvqpdec: Not a VRQ file, neither SV 4...6 nor SV 7 "
            "(SV 7.2)\n");
}

}  // namespace
}  // namespace varq

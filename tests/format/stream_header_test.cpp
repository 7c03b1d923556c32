/*
 * Checks the stream header from writing to reading, for version 7 and the older layouts. Helpers
 * build header bytes with BitWriter and read them back through recognize_stream() and
 * read_stream_header(), leaving the reader behind the header so that its end can be checked too.
 * Other tests patch finished bytes in place, as is needed when gains or counts become known later,
 * and confirm that neighbouring fields survive. The rest covers fallbacks for missing values and
 * the texts shown to users.
 */
#include "format/stream_header.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace varq {
namespace {

// Writes a header (and optional extra bits) and returns the stream's bytes.
std::vector<uint8_t> header_bytes(const StreamHeader& h) {
  std::array<uint32_t, 16> words{};
  BitWriter w{words};
  EXPECT_TRUE(write_stream_header(w, h));
  EXPECT_EQ(w.total_bits, kHeaderBitsV7);
  // Ten ones right behind the header let the round trip test notice a reader that stops at the
  // wrong bit.
  put_bits(w, 0x3FF, 10);  // the first bits of a frame
  finish_bits(w);
  // Whole words are stored, so the result may end with padding bits.
  std::vector<uint8_t> bytes(w.count * 4);
  store_words_le(std::span(words).first(w.count), bytes);
  return bytes;
}

// Recognises and reads bytes as a decoder would; the reader is left behind the header.
std::unique_ptr<BitReader> read_back(const std::vector<uint8_t>& bytes, StreamHeader& h) {
  auto r = std::make_unique<BitReader>();
  load_words_le(bytes, r->ring);
  // The ring has to be filled before the reader is set to its start.
  r->reset();
  const Recognition rec = recognize_stream(bytes);
  EXPECT_TRUE(rec.kind == StreamKind::Version7 || rec.kind == StreamKind::Version4to6);
  read_stream_header(*r, rec.kind, h);
  return r;
}

// Values are chosen to expose mistakes in width and sign: 0xBEEF and 40000 need all 16 bits
// unsigned, while the title gain is negative.
StreamHeader full_header() {
  StreamHeader h;
  h.streamVersion = kVersion71;
  h.frameCount = 0x01020304;
  h.intensityStereo = true;
  h.midSideStereo = true;
  h.maxBand = 27;
  h.profile = 10;
  h.sampleRate = 37800;
  h.maxLevel = 0xBEEF;
  h.titleGain = -1234;
  h.titlePeak = 32767;
  h.albumGain = 567;
  h.albumPeak = 40000;
  h.trueGapless = true;
  h.lastFrameSamples = 1152;
  h.encoderVersion = kEncoderVersion;
  return h;
}

TEST(StreamHeader, Version7RoundTripKeepsEveryField) {
  const StreamHeader in = full_header();
  const std::vector<uint8_t> bytes = header_bytes(in);
  StreamHeader out;
  auto r = read_back(bytes, out);
  EXPECT_EQ(out.streamVersion, in.streamVersion);
  EXPECT_EQ(out.frameCount, in.frameCount);
  EXPECT_EQ(out.intensityStereo, in.intensityStereo);
  EXPECT_EQ(out.midSideStereo, in.midSideStereo);
  EXPECT_EQ(out.maxBand, in.maxBand);
  EXPECT_EQ(out.profile, in.profile);
  EXPECT_EQ(out.sampleRate, in.sampleRate);
  EXPECT_EQ(out.maxLevel, in.maxLevel);
  EXPECT_EQ(out.titleGain, in.titleGain);
  EXPECT_EQ(out.titlePeak, in.titlePeak);
  EXPECT_EQ(out.albumGain, in.albumGain);
  EXPECT_EQ(out.albumPeak, in.albumPeak);
  EXPECT_EQ(out.trueGapless, in.trueGapless);
  EXPECT_EQ(out.lastFrameSamples, in.lastFrameSamples);
  EXPECT_EQ(out.encoderVersion, in.encoderVersion);
  // full_header() sets neither of these two, so their expected values are written out here.
  EXPECT_EQ(out.bitrate, 0u);
  EXPECT_EQ(out.blockSize, 1u);
  EXPECT_EQ(r->position(), kHeaderBitsV7);
  EXPECT_EQ(r->read(10), 0x3FFu);
}

TEST(StreamHeader, MinorVersionOneReadsLikeVersionSeven) {
  StreamHeader in = full_header();
  StreamHeader as_70, as_71;
  in.streamVersion = kVersion7;
  (void)read_back(header_bytes(in), as_70);
  in.streamVersion = kVersion71;
  (void)read_back(header_bytes(in), as_71);
  EXPECT_EQ(stream_version_text(as_70.streamVersion), "SV 7.0");
  EXPECT_EQ(stream_version_text(as_71.streamVersion), "SV 7.1");
  // With the one expected difference removed, comparing the whole structs covers the remaining
  // fields at once.
  as_71.streamVersion = as_70.streamVersion;
  EXPECT_EQ(as_70, as_71);
}

TEST(StreamHeader, ByteLayoutOfFieldsPatchedInPlace) {
  const std::vector<uint8_t> bytes = header_bytes(full_header());
  const std::array<uint8_t, 4> start = {'V', 'Q', 'X', 0x17};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), bytes.begin()));
  // Words are stored low byte first, so byte 27 is the top byte of word 6.
  EXPECT_EQ(bytes[27], kEncoderVersion);
  std::array<uint8_t, kGainFieldsEnd> head{};
  std::copy_n(bytes.begin(), head.size(), head.begin());
  const GainFields f = read_gain_fields(head);
  EXPECT_EQ(f.maxLevel, 0xBEEF);
  EXPECT_EQ(f.titlePeak, 32767);
  EXPECT_EQ(f.titleGain, -1234);
  EXPECT_EQ(f.albumPeak, 40000);
  EXPECT_EQ(f.albumGain, 567);

  // Patching the fields changes exactly the ten bytes 8-9 and 12-19.
  std::array<uint8_t, kGainFieldsEnd> patched = head;
  write_gain_fields({1, 2, -3, 4, -5}, patched);
  for (size_t i = 0; i < patched.size(); ++i) {
    // The array ends with the last gain field, so no upper limit is needed for the second range.
    // This loop proves that other bytes stay unchanged; reading the stream back below proves that
    // the fields themselves did change.
    const bool field = (i >= 8 && i <= 9) || i >= 12;
    if (!field) {
      EXPECT_EQ(patched[i], head[i]) << "byte " << i;
    }
  }
  std::vector<uint8_t> stream = bytes;
  std::copy(patched.begin(), patched.end(), stream.begin());
  StreamHeader h;
  (void)read_back(stream, h);
  EXPECT_EQ(h.maxLevel, 1);
  EXPECT_EQ(h.titlePeak, 2);
  EXPECT_EQ(h.titleGain, -3);
  EXPECT_EQ(h.albumPeak, 4);
  EXPECT_EQ(h.albumGain, -5);
  // The frame count lies before the patched fields and must come through untouched.
  EXPECT_EQ(h.frameCount, 0x01020304u);
  EXPECT_EQ(le16_bytes(0xFFFE), (std::array<uint8_t, 2>{0xFE, 0xFF}));
}

TEST(StreamHeader, FinalBackPatchOfFrameCountAndSampleCount) {
  StreamHeader in = full_header();
  in.frameCount = 0;
  in.lastFrameSamples = 0x7FF;  // all ones, so the patch must clear as well as set
  in.trueGapless = false;
  std::vector<uint8_t> bytes = header_bytes(in);
  bytes[21] = 0xFF;  // reserved bits: byte 21 is left alone, byte 22's low nibble is cleared
  const auto count = frame_count_bytes(0xA1B2C3D4);
  std::copy(count.begin(), count.end(), bytes.begin() + kFrameCountOffset);
  // The same buffer is patched three times, so bits left over from the previous count would show
  // up as well.
  for (const uint32_t samples : {1u, 481u, 1152u}) {
    const auto gapless = gapless_bytes(samples);
    std::copy(gapless.begin(), gapless.end(), bytes.begin() + kGaplessOffset);
    // Byte 23 holds the gapless flag and the upper 7 of the 11 count bits, byte 22 the lower 4 in
    // its high nibble. For 481 (0x1E1) that gives 0x9E and 0x10.
    EXPECT_EQ(bytes[23], 0x80 | (samples >> 4));
    EXPECT_EQ(bytes[22], (samples << 4) & 0xFF);
    StreamHeader out;
    (void)read_back(bytes, out);
    EXPECT_EQ(out.frameCount, 0xA1B2C3D4u);
    EXPECT_TRUE(out.trueGapless);
    EXPECT_EQ(out.lastFrameSamples, samples);
    EXPECT_EQ(out.encoderVersion, kEncoderVersion);
  }
}

TEST(StreamHeader, SampleRatesAndUnsupportedRate) {
  const uint32_t rates[] = {44100, 48000, 37800, 32000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sample_rate_index(rates[i]), i);
    EXPECT_EQ(sample_rate_from_index(unsigned(i)), rates[i]);
  }
  EXPECT_EQ(sample_rate_index(22050), -1);
  StreamHeader h;
  h.sampleRate = 96000;
  std::array<uint32_t, 8> words{};
  BitWriter w{words};
  EXPECT_FALSE(write_stream_header(w, h));
  // The rate is refused before the first bit is written, so a failed call leaves no partial header
  // behind.
  EXPECT_EQ(w.total_bits, 0u);
}

// An old header assembled field by field, as the reader expects it.
std::vector<uint8_t> old_header(uint32_t version, uint32_t bitrate, uint32_t frames) {
  std::array<uint32_t, 4> words{};
  BitWriter w{words};
  // The fields up to the frame count add up to 32 bits, with the version in bits 20-11, where
  // recognition looks for it. A frame count of 16 or 32 bits then gives the header lengths of 48
  // and 64.
  put_bits(w, bitrate, 9);
  put_bits(w, 0, 1);
  put_bits(w, 1, 1);
  put_bits(w, version, 10);
  put_bits(w, 0, 5);  // maxBand 0: derived from the bit rate
  put_bits(w, 3, 6);
  put_bits(w, frames, version == 4 ? 16 : 32);
  // A marker behind the header, read back by the test to prove where the header ends.
  put_bits(w, 0x2A, 6);
  finish_bits(w);
  std::vector<uint8_t> bytes(w.count * 4);
  store_words_le(std::span(words).first(w.count), bytes);
  return bytes;
}

TEST(StreamHeader, OldVersionsReadWithTheirOwnLayout) {
  struct Case {
    uint32_t version, bitrate, frames, header_bits;
    int bands;
  };
  // 65535 is the largest count that version 4 can hold, while 70000 needs more than 16 bits and so
  // proves the wider field of version 5.
  const Case cases[] = {
      {4, 128, 65535, 48, 27},
      {5, 192, 70000, 64, 30},
      {6, 0, 1, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Starting from a filled header shows that reading an old one also resets the fields its
    // layout lacks, such as gains, peaks and the encoder version.
    StreamHeader h = full_header();
    auto r = read_back(old_header(c.version, c.bitrate, c.frames), h);
    EXPECT_EQ(h.streamVersion, c.version);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.frameCount, c.frames);
    EXPECT_EQ(h.blockSize, 3u);
    EXPECT_TRUE(h.midSideStereo);
    EXPECT_FALSE(h.intensityStereo);
    EXPECT_EQ(effective_max_band(h.maxBand, h.bitrate) + 1, c.bands);
    EXPECT_EQ(h.profile, kNoProfile);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.encoderVersion, 0);
    EXPECT_FALSE(h.trueGapless);
    EXPECT_EQ(h.titleGain, 0);
    EXPECT_EQ(h.albumPeak, 0);
    EXPECT_EQ(r->position(), c.header_bits);
    EXPECT_EQ(r->read(6), 0x2Au);
  }
}

TEST(StreamHeader, MaxBandFallbackFromBitRate) {
  struct Case {
    int stored;
    uint32_t bitrate;
    int used;
  };
  // A stored band other than 0 is used, limited to 31. For 0 the bit rate decides, and the
  // neighbouring pairs 64/65, 160/161 and 384/385 pin the limits between the steps.
  const Case cases[] = {{0, 0, 31},   {0, 1, 20},   {0, 64, 20},  {0, 65, 26}, {0, 160, 26},
                        {0, 161, 29}, {0, 384, 29}, {0, 385, 31}, {5, 0, 5},   {63, 0, 31}};
  for (const Case& c : cases) {
    EXPECT_EQ(effective_max_band(c.stored, c.bitrate), c.used) << c.stored << " " << c.bitrate;
  }
}

TEST(StreamHeader, PeakFallbacksUseTheExactProduct) {
  struct Case {
    uint16_t maxLevel, titlePeak, albumPeak, title, album;
  };
  // A stored peak of 0 counts as missing and is replaced by a value derived from maxLevel; title
  // and album fall back independently. For 65535 the product 77331 does not fit, and its low 16
  // bits are 11795.
  const Case cases[] = {
      {10000, 0, 0, 11799, 11799},  // a double product would give 11800
      {10000, 500, 0, 500, 500},
      {10000, 0, 700, 11799, 700},
      {0, 0, 0, 0, 0},
      {1, 0, 0, 1, 1},
      {65535, 0, 0, uint16_t(77331 & 0xFFFF), uint16_t(77331 & 0xFFFF)},  // low 16 bits
  };
  for (const Case& c : cases) {
    StreamHeader h;
    h.maxLevel = c.maxLevel;
    h.titlePeak = c.titlePeak;
    h.albumPeak = c.albumPeak;
    EXPECT_EQ(effective_title_peak(h), c.title) << c.maxLevel;
    EXPECT_EQ(effective_album_peak(h), c.album) << c.maxLevel;
  }
  // The product is truncated exactly: just below 1.18, multiples of 50 land below the integer.
  EXPECT_EQ(peak_from_level(50), 58);
  EXPECT_EQ(peak_from_level(27777), 32776);
}

TEST(StreamHeader, ProfileNamesAndEncoderVersionTexts) {
  struct Name {
    int profile;
    const char* name;
  };
  // Both ends are covered: 16 lies past the last named profile, and gaps such as 4 give the same
  // text as a missing profile.
  const Name names[] = {{kNoProfile, "n.a."},         {0, "n.a."},
                        {1, "Unstable/Experimental"}, {4, "n.a."},
                        {5, "below 'Telephone'"},     {7, "'Telephone'"},
                        {10, "'Standard'"},           {13, "'BrainDead'"},
                        {15, "above 'BrainDead'"},    {16, "n.a."}};
  for (const Name& n : names) EXPECT_STREQ(profile_name(n.profile), n.name) << n.profile;

  struct Version {
    int v;
    const char* text;
  };
  // The number is the version times 100. In these cases a final 0 marks a release and is dropped
  // from the text, another even digit marks a beta and an odd one an alpha; 0 gives an empty text.
  const Version versions[] = {{0, ""},
                              {110, " (Release 1.1)"},
                              {114, " (Beta 1.14)"},
                              {115, " (--Alpha-- 1.15)"},
                              {120, " (Release 1.2)"},
                              {201, " (--Alpha-- 2.01)"}};
  for (const Version& v : versions) EXPECT_EQ(encoder_version_text(v.v), v.text) << v.v;
}

}  // namespace
}  // namespace varq

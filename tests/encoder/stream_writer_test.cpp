/*
 * Checks the bits that the stream writer produces, for the header as well as for frames. Packer
 * owns a writer, settings and one quantised frame; a test fills the frame, calls pack() for its
 * size in bits and reads single fields back with bits(). The writer keeps scale factor state from
 * frame to frame, so repeated pack() calls on one Packer stand for consecutive frames. Expected
 * sizes are written as sums of fields in stream order, which lets a failing size be traced to one
 * field.
 */
#include "encoder/stream_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "format/stream_header.h"
#include "support/test_support.h"

namespace varq::enc {
namespace {

// A writer with its state, and the bits it produced read back one by one.
struct Packer {
  std::unique_ptr<StreamWriter> w = std::make_unique<StreamWriter>();
  EncoderSettings s;
  std::unique_ptr<QuantFrame> frame = std::make_unique<QuantFrame>();

  // With max_band 0 a frame has just band 0, and an empty frame costs 8 bits: a raw 4-bit
  // resolution for each of the two channels.
  Packer() {
    init_stream_writer(*w, nullptr);
    s.max_band = 0;
    s.ms = 0;
    *frame = QuantFrame{};
  }
  // Returns the size of this frame alone; the writer's total goes on growing over the calls.
  uint64_t pack() {
    const uint64_t before = w->bits.total_bits;
    write_frame(*w, s, *frame);
    return w->bits.total_bits - before;
  }
  // n bits starting at stream bit `at` (the words are still in the buffer).
  uint32_t bits(uint64_t at, int n) const {
    // Works on a copy, so looking at the bits does not disturb the writer. The word still being
    // filled is appended as it stands, which relies on its bits being collected from the top down.
    // Bit 0 of the stream is the highest bit of the first word.
    BitWriter copy = w->bits;
    std::vector<uint32_t> words(w->words.begin(), w->words.begin() + copy.count);
    words.push_back(copy.accumulator);
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++at) v = v << 1 | ((words[at / 32] >> (31 - at % 32)) & 1);
    return v;
  }
  // Fills band 0 of the left channel only; the right one keeps resolution 0 and adds no more than
  // its 4 bits.
  void set_band0(int res, int idx0, int idx1, int idx2, int sample) {
    frame->res[0][0] = res;
    frame->scf[0][0][0] = idx0;
    frame->scf[0][0][1] = idx1;
    frame->scf[0][0][2] = idx2;
    for (int& q : frame->q[0][0]) q = sample;
  }
};

std::vector<uint8_t> header_bytes(int max_band, int profile, bool ms, uint32_t frames, int last,
                                  int version, float rate) {
  Packer p;
  write_stream_header(*p.w, max_band, profile, ms, frames, last, version, rate);
  EXPECT_EQ(p.w->bits.total_bits, 200u);
  // Has to come before the count is read: the 200 header bits end inside the seventh word, which
  // is completed here. That gives 7 * 4 = 28 bytes.
  finish_bits(p.w->bits);
  std::vector<uint8_t> out(4 * p.w->bits.count);
  store_words_le(std::span<const uint32_t>(p.w->words.data(), p.w->bits.count), out);
  return out;
}

// Byte 10 is profile * 16 plus a rate code, 0 to 3 for 44100, 48000, 37800 and 32000 Hz: profile
// 10 at 44100 gives 0xA0. Byte 11 is 0x40 for mid/side plus max_band: 0x40 + 28 = 0x5C. Bytes 22
// and 23 hold 0x8000 + 16 * the last frame's samples, low byte first: 648 gives 0xA880.
TEST(StreamHeader, ExactBytes) {
  struct Case {
    int max_band, profile;
    bool ms;
    uint32_t frames;
    int last, version;
    float rate;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {28, 10, true, 77, 648, 7, 44100, {'V',  'Q',  'X',  7,    77, 0, 0, 0,  0, 0,
                                         0xA0, 0x5C, 0,    0,    0,  0, 0, 0,  0, 0,
                                         0,    0,    0x80, 0xA8, 0,  0, 0, 115}},
      {31, 15, false, 0x01020304, 1152, 0x17, 32000, {'V',  'Q',  'X',  0x17, 4, 3, 2, 1,  0, 0,
                                                      0xF3, 0x1F, 0,    0,    0, 0, 0, 0,  0, 0,
                                                      0,    0,    0x00, 0xC8, 0, 0, 0, 115}},
      {1, 5, false, 1, 1, 7, 48000, {'V', 'Q', 'X', 7, 1, 0, 0, 0, 0,    0,    0x51, 0x01, 0, 0,
                                     0,   0,   0,   0, 0, 0, 0, 0, 0x10, 0x80, 0,    0,    0, 115}},
      {20, 9, false, 2, 2, 7, 37800, {'V',  'Q',  'X',  7,    2, 0, 0, 0,  0, 0,
                                      0x92, 0x14, 0,    0,    0, 0, 0, 0,  0, 0,
                                      0,    0,    0x20, 0x80, 0, 0, 0, 115}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(header_bytes(c.max_band, c.profile, c.ms, c.frames, c.last, c.version, c.rate),
              c.bytes)
        << c.rate;
}

// Ties writer and reader together, so a layout change made on one side alone fails. Version 0x17
// is still recognised as Version7, and the reader must stop at bit 200, where the first frame
// begins.
TEST(StreamHeader, ReadBackByTheStreamReader) {
  const std::vector<uint8_t> bytes = header_bytes(27, 12, true, 4242, 77, 0x17, 48000);
  auto reader = std::make_unique<BitReader>();
  load_words_le(bytes, reader->ring);
  reader->reset();
  ASSERT_EQ(recognize_stream(bytes).kind, StreamKind::Version7);
  StreamHeader h;
  read_stream_header(*reader, StreamKind::Version7, h);
  EXPECT_EQ(h.streamVersion, 0x17u);
  EXPECT_EQ(h.frameCount, 4242u);
  EXPECT_TRUE(h.midSideStereo);
  EXPECT_FALSE(h.intensityStereo);
  EXPECT_EQ(h.maxBand, 27);
  EXPECT_EQ(h.profile, 12);
  EXPECT_EQ(h.sampleRate, 48000u);
  EXPECT_TRUE(h.trueGapless);
  EXPECT_EQ(h.lastFrameSamples, 77u);
  EXPECT_EQ(h.encoderVersion, 115);
  EXPECT_EQ(reader->position(), 200u);
}

// A resolution equal to that of the band below is coded as a single 1 bit, so 28 further bands in
// two channels take 56 bits. Mode 11 adds no mid/side flag for bands that are empty in both
// channels.
TEST(FrameWriter, AllZeroFrameIsBandZeroAndOneBitPerFurtherBand) {
  Packer p;
  p.s.max_band = 28;
  p.s.ms = 11;
  EXPECT_EQ(p.pack(), 8u + 28 * 2);
  EXPECT_EQ(p.bits(0, 8), 0u);
  for (int i = 0; i < 56; ++i) EXPECT_EQ(p.bits(8 + i, 1), 1u);
}

// From band 1 on a resolution is sent as the difference to the band below in the same channel,
// left before right. 15 to 5 is -10 and needs the escape, which carries the 5 itself; 5 to 8 is +3
// and has a code of its own.
TEST(FrameWriter, ResolutionDeltasAndEscapes) {
  Packer p;
  p.s.max_band = 2;
  p.frame->res[0][0] = 15;
  p.frame->res[0][1] = 5;  // -10: escape code and 4 raw bits
  p.frame->res[0][2] = 8;  // +3
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 3; ++k) p.frame->scf[0][b][k] = 1;
  p.pack();
  EXPECT_EQ(p.bits(0, 4), 15u);
  EXPECT_EQ(p.bits(8, 9), 0b010111010u);  // escape
  EXPECT_EQ(p.bits(17, 4), 5u);
  EXPECT_EQ(p.bits(21, 1), 1u);            // R: +0
  EXPECT_EQ(p.bits(22, 9), 0b010111011u);  // L: +3
}

// The first index is compared with last_scf, here still 0. A step of 7 fits a 6-bit code; one of
// 10 takes a 4-bit escape and 6 raw bits. The raw field gets 0 for -10, which counts as a clip and
// is written back into the frame. The 13 sample bits are one table selector and 12 triples of one
// bit.
TEST(FrameWriter, ScaleFactorEscapesAndRelativeIndices) {
  struct Case {
    const char* what;
    int idx[3];
    uint64_t bits;
    int sent_after[3];
    int clips;
  };
  // Band params 8, SCFI 2 bits for SCFI 3, the index codes, 13 bits of resolution-1 samples.
  const Case cases[] = {
      {"jump of 10 escapes", {10, 10, 10}, 8 + 2 + 4 + 6 + 13, {10, 10, 10}, 0},
      {"step of 7 is relative", {7, 7, 7}, 8 + 2 + 6 + 13, {7, 7, 7}, 0},
      {"negative escape becomes 0", {-10, -10, -10}, 8 + 2 + 4 + 6 + 13, {0, 0, 0}, 1},
      {"three indices", {1, 2, 3}, 8 + 3 + 3 + 3 + 3 + 13, {1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packer p;
    p.set_band0(1, c.idx[0], c.idx[1], c.idx[2], 1);
    EXPECT_EQ(p.pack(), c.bits);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.frame->scf[0][0][k], c.sent_after[k]);
    EXPECT_EQ(p.s.clip_count, c.clips);
    // The writer must remember the index as sent, after clipping, since the next frame's
    // difference builds on it.
    EXPECT_EQ(p.w->last_scf[0][0], c.sent_after[2]);
  }
}

// Frame 0 sends +5 in 5 bits, and later frames a difference of 0 in 4. Frames 32 and 64 send the
// index raw although it has not changed, at 10 bits instead of 4. The age restarts there, so it is
// 1 after frame 64.
TEST(FrameWriter, FirstIndexIsSentAbsolutelyEveryThirtyTwoFrames) {
  Packer p;
  p.set_band0(1, 5, 5, 5, 1);
  std::vector<uint64_t> sizes;
  for (int frame = 0; frame <= 64; ++frame) sizes.push_back(p.pack());
  const uint64_t first = 8 + 2 + 5 + 13, relative = 8 + 2 + 4 + 13, absolute = 8 + 2 + 4 + 6 + 13;
  EXPECT_EQ(sizes[0], first);
  for (int frame = 1; frame <= 64; ++frame)
    EXPECT_EQ(sizes[frame], frame == 32 || frame == 64 ? absolute : relative) << frame;
  EXPECT_EQ(p.w->scf_age[0][0], 1);
}

// Forty frames pass the point where the index would be sent raw. -2 has to stay a difference
// there, because the raw form would turn it into 0 and count a clip.
TEST(FrameWriter, OldNegativeIndexStaysRelative) {
  Packer p;
  p.set_band0(1, -2, -2, -2, 1);
  for (int frame = 0; frame < 40; ++frame) p.pack();
  EXPECT_EQ(p.frame->scf[0][0][0], -2);
  EXPECT_EQ(p.s.clip_count, 0);
}

// Three samples share one code, numbered s0 + 3 * s1 + 9 * s2, so 1, 1, 0 is value 4. The shorter
// of the two tables wins; both need 4 bits for value 4, and the tie gives selector 1.
TEST(FrameWriter, TableChoiceTiesGoToB) {
  struct Case {
    const char* what;
    int s0, s1, s2;
    uint32_t selector;
    uint64_t sample_bits;
  };
  const Case cases[] = {
      {"equal lengths (value 4)", 1, 1, 0, 1, 1 + 12 * 4},
      {"A shorter (value 0)", 0, 0, 0, 0, 1 + 12 * 6},
      {"B shorter (value 13)", 1, 1, 1, 1, 1 + 12 * 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packer p;
    p.set_band0(1, 1, 1, 1, 0);
    // Twelve triples cover the 36 samples of the band and replace what set_band0 put there.
    for (int g = 0; g < 12; ++g) {
      p.frame->q[0][0][3 * g] = c.s0;
      p.frame->q[0][0][3 * g + 1] = c.s1;
      p.frame->q[0][0][3 * g + 2] = c.s2;
    }
    const uint64_t side = 8 + 2 + 3;  // params, SCFI 3, relative index +1
    EXPECT_EQ(p.pack(), side + c.sample_bits);
    EXPECT_EQ(p.bits(side, 1), c.selector);
  }
}

// At resolution 9 each of the 36 samples is sent in 8 bits with no table selector, so the first
// one starts right behind the side information.
TEST(FrameWriter, WideResolutionsAreRawBits) {
  Packer p;
  p.set_band0(9, 1, 1, 1, 0);
  p.frame->q[0][0][0] = 254;
  const uint64_t side = 8 + 2 + 3;
  EXPECT_EQ(p.pack(), side + 36 * 8);
  EXPECT_EQ(p.bits(side, 8), 254u);
}

// The field covers bits 27 to 46, so 5 bits lie in the first word and 15 in the second. The three
// 1 bits behind it must survive the patch.
TEST(FrameLength, PatchAcrossAWordBoundary) {
  Packer p;
  put_bits(p.w->bits, 0, 27);
  // Taken before the 20 placeholder bits are written, since it marks where the patch begins.
  const BitPosition at = get_position(p.w->bits);
  put_bits(p.w->bits, 0, 20);
  put_bits(p.w->bits, 0x7, 3);
  ASSERT_TRUE(patch_bits(p.w->bits, 0xABCDE, 20, at));
  EXPECT_EQ(p.bits(27, 20), 0xABCDEu);
  EXPECT_EQ(p.bits(47, 3), 0x7u);
}

// Comparing the whole file shows that the bytes between and around the patched fields stay as they
// were.
TEST(StreamHeader, BackPatchRewritesCountAndGaplessBytes) {
  const std::string path = varq::test::scratch_dir("patch_header") + "/s.vrq";
  std::vector<uint8_t> bytes = header_bytes(28, 10, true, 77, 648, 7, 44100);
  varq::test::write_file(path, bytes);
  // "r+b" keeps the existing content, where "wb" would empty the file.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  patch_stream_header(f, 0x11223344, 1000);
  std::fclose(f);
  bytes[4] = 0x44, bytes[5] = 0x33, bytes[6] = 0x22, bytes[7] = 0x11;
  bytes[22] = (1000 << 4) & 0xFF;
  // 1000 * 16 is 0x3E80, so the pair becomes 0x80, 0xBE, with the top bit still set.
  bytes[23] = 0x80 | (1000 >> 4);
  EXPECT_EQ(varq::test::read_file(path), bytes);
}

}  // namespace
}  // namespace varq::enc

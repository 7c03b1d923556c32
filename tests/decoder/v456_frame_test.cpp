// The frame parser of stream versions 4-6 on streams built bit by bit with the bit packer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "decoder/frame_v456.h"
#include "tests/decoder/v456_writer.h"

namespace varq::dec {
namespace {

using namespace v456_test;

// Compares only what the stream carries, because the decoded frame is reused and may hold old
// values elsewhere: stereo flags stop at intensityStart, scale factors need has_scf, and samples
// need a nonzero resolution. Comparing resolutions up to maxBand also shows that R reads as 0 in
// intensity bands. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_same(const QuantFrame& want, const QuantFrame& got, const Layout& layout) {
  ASSERT_EQ(got.lastBand, want.lastBand);
  for (int b = 0; b <= layout.maxBand; ++b) {
    for (int c : {kL, kR}) ASSERT_EQ(got.res[c][b], want.res[c][b]) << "band " << b << " ch " << c;
    if (b < layout.intensityStart) {
      EXPECT_EQ(got.st[b], want.st[b]) << "band " << b;
    }
  }
  for (int b = 0; b <= want.lastBand; ++b)
    for (int c : {kL, kR}) {
      if (!has_scf(want, layout, c, b)) continue;
      EXPECT_EQ(got.scfi[c][b], want.scfi[c][b]) << "band " << b;
      EXPECT_EQ(got.idx[c][b], want.idx[c][b]) << "band " << b << " ch " << c;
      if (want.res[c][b] != 0) {
        EXPECT_EQ(got.q[c][b], want.q[c][b]) << "band " << b;
      }
    }
}

TEST(V456Frame, RandomFramesReadBackExactly) {
  struct Case {
    const char* what;
    uint32_t version, bitrate;
    int maxBand;
    bool intensity, midSide;
    // bands is the index of the highest band, not a count: 29 means 30 bands. Without intensity
    // stereo, intensityStart is one past it.
    int bands, intensityStart;
  } const cases[] = {
      {"SV5 192 kbps, maxBand 0: 30 bands, raw indices", 5, 192, 0, false, false, 29, 30},
      {"SV5 128 kbps: coded indices", 5, 128, 0, false, true, 26, 27},
      {"SV6 intensity at 128 kbps: L only from band 12", 6, 128, 31, true, true, 31, 12},
      {"SV4 intensity at 64 kbps, 8 bands", 4, 64, 7, true, false, 7, 4},
      {"SV6 intensity at 320 kbps, start limited to maxBand", 6, 320, 10, true, true, 10, 10},
      {"SV4 variable rate, maxBand 0", 4, 0, 0, false, true, 31, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Stream stream = set_up(c.version, c.bitrate, c.maxBand, c.intensity, c.midSide);
    const Layout& layout = stream.layout;
    ASSERT_TRUE(accept_v456_stream(stream.header));
    EXPECT_EQ(layout.maxBand, c.bands);
    EXPECT_EQ(layout.intensityStart, c.intensityStart);

    std::mt19937 rng(c.version * 1000 + c.bitrate);
    std::vector<QuantFrame> frames(1);  // frames[0]: the all-zero start state
    Bits bits;
    std::vector<uint64_t> ends;
    for (int i = 0; i < 4; ++i) {
      frames.push_back(random_frame(rng, layout, frames.back()));
      // The writer needs the same predecessor that random_frame used, since deltas refer to its
      // third indices. After the push that frame is at size() - 2.
      put_frame(bits, layout, frames.back(), frames[frames.size() - 2]);
      ends.push_back(bits.writer.total_bits);
    }
    auto reader = std::make_unique<BitReader>();
    bits.load(*reader);
    // One frame object serves all reads, so the indices left by one frame are there for the deltas
    // of the next.
    auto got = std::make_unique<QuantFrame>();
    for (size_t i = 1; i < frames.size(); ++i) {
      EXPECT_TRUE(decode_frame_v456(*reader, stream.header, *stream.setup, *got));
      expect_same(frames[i], *got, layout);
      // The exact position shows that no bit was left over or read too far. ends[i - 1] belongs to
      // frames[i] because frames[0] is never written.
      EXPECT_EQ(reader->position(), ends[i - 1]) << "frame " << i;
    }
  }
}

// Uses codes typed in by hand, so an error shared by the test writer and the decoder would show
// here. The header takes 9 + 1 + 1 + 10 + 5 + 6 + 16 = 48 bits. The test then reads the 20-bit
// length itself, because decode_frame_v456 begins at the first resolution.
TEST(V456Frame, Version4HeaderThenOneHandCodedFrame) {
  Bits bits;
  bits.put(64, 9);     // bitrate: coded indices, intensity would start at 4
  bits.put(0, 1);      // intensity stereo
  bits.put(1, 1);      // mid/side
  bits.put(4, 10);     // version
  bits.put(1, 5);      // maxBand
  bits.put(1, 6);      // blockSize
  bits.put(3000, 16);  // frame count, 16 bits in version 4
  bits.put(0, 20);     // frame length (not checked here)
  // Band 0: L index 1 (res 1) "1", st 1, R index 0 "010"; band 1: L 0, st 0 (sent also for an
  // empty band), R 0.
  bits.put(0b1'1'010, 5);
  bits.put(0b010'0'010, 7);
  bits.put(0b1, 1);    // SCFI 7: one delta-coded index for all three
  bits.put(0b011, 3);  // scale-factor delta +2 from the initial 0
  // The codes 01, 1 and 00 stand for -1, 0 and +1, repeated over the band.
  for (int k = 0; k < kBandSamples; ++k)
    bits.put(k % 3 == 0 ? 0b01 : k % 3 == 1 ? 0b1 : 0b00, k % 3 == 1 ? 1 : 2);

  auto reader = std::make_unique<BitReader>();
  bits.load(*reader);
  StreamHeader h;
  const std::array<uint8_t, 4> first = {uint8_t(bits.words[0]), uint8_t(bits.words[0] >> 8),
                                        uint8_t(bits.words[0] >> 16), uint8_t(bits.words[0] >> 24)};
  const Recognition r = recognize_stream(first);
  ASSERT_EQ(r.kind, StreamKind::Version4to6);
  read_stream_header(*reader, r.kind, h);
  EXPECT_EQ(h.frameCount, 3000u);
  EXPECT_EQ(h.streamVersion, 4u);
  EXPECT_EQ(reader->position(), 48u);
  EXPECT_EQ(reader->read(20), 0u);

  auto setup = std::make_unique<StreamSetup>();
  set_up_stream(h, 1.0, *setup);
  auto f = std::make_unique<QuantFrame>();
  EXPECT_TRUE(decode_frame_v456(*reader, h, *setup, *f));
  EXPECT_EQ(reader->position(), bits.writer.total_bits);
  // Band 1 was sent but is empty, so lastBand stays 0 although maxBand is 1.
  EXPECT_EQ(f->lastBand, 0);
  EXPECT_EQ(f->res[kL][0], 1);
  EXPECT_EQ(f->res[kR][0], 0);
  EXPECT_EQ(f->st[0], 1);
  EXPECT_EQ(f->st[1], 0);
  EXPECT_EQ(f->scfi[kL][0], 7);
  EXPECT_EQ(f->idx[kL][0], (std::array<int8_t, 3>{2, 2, 2}));
  for (int k = 0; k < kBandSamples; ++k) EXPECT_EQ(f->q[kL][0][k], k % 3 - 1) << k;
}

// The table holds both sides of the limits: 112 kbps still starts at 8, 113 at 12. A small maxBand
// caps the result: 128 kbps would give 12, but maxBand 9 makes it 9.
TEST(V456Frame, IntensityStartBandByBitRate) {
  struct Case {
    uint32_t bitrate;
    int maxBand, start;
  } const cases[] = {
      {0, 31, 4},    {64, 31, 4},   {65, 31, 8},   {112, 31, 8}, {113, 31, 12},
      {160, 31, 12}, {161, 31, 16}, {384, 31, 16}, {128, 9, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_up(6, c.bitrate, c.maxBand, true, false).layout.intensityStart, c.start)
        << c.bitrate;
    EXPECT_EQ(set_up(6, c.bitrate, c.maxBand, false, false).layout.intensityStart,
              c.maxBand == 0 ? 32 : c.maxBand + 1);
  }
}

// Only intensity stereo together with a rate above 384 is refused: 384 with it and 448 without it
// both pass.
TEST(V456Frame, IntensityAbove384IsRejected) {
  StreamHeader h;
  h.streamVersion = 6;
  h.bitrate = 448;
  h.intensityStereo = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(accept_v456_stream(h));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\r\nvqpdec: SV 6.0 stream with intensity stereo at 448 kbps (above 384) is not "
            "supported\r\n");
  h.bitrate = 384;
  EXPECT_TRUE(accept_v456_stream(h));
  h.bitrate = 448;
  h.intensityStereo = false;
  EXPECT_TRUE(accept_v456_stream(h));
}

TEST(V456Frame, GarbageNeverLeavesTheFrameOrTheRanges) {
  std::mt19937 rng(3);
  auto reader = std::make_unique<BitReader>();
  // Random words play the part of damaged input. Reader and frame are kept through the rounds, so
  // a decode also starts from what another layout left behind.
  for (uint32_t& w : reader->ring) w = rng();
  reader->reset();
  auto f = std::make_unique<QuantFrame>();
  for (int round = 0; round < 200; ++round) {
    const Stream s = set_up(4 + rng() % 3, rng() % 385, int(rng() % 32), rng() & 1u, rng() & 1u);
    const Layout& layout = s.layout;
    EXPECT_TRUE(decode_frame_v456(*reader, s.header, *s.setup, *f));
    (void)reader->position();
    ASSERT_LE(f->lastBand, layout.maxBand);
    for (int b = 0; b <= f->lastBand; ++b)
      for (int c : {kL, kR}) {
        const int res = f->res[c][b];
        ASSERT_TRUE(res >= 0 && res <= kMaxResolution);
        // Empty bands may still hold old samples, so they are skipped. For res 8 the raw number
        // has 7 bits, 0 to 127, and D is 63, so 64 can occur.
        if (res == 0) continue;
        // A raw (res - 1)-bit number minus D reaches D + 1 at most.
        for (int32_t q : f->q[c][b]) ASSERT_TRUE(q >= -kHalfRange[res] && q <= kHalfRange[res] + 1);
      }
  }
}

}  // namespace
}  // namespace varq::dec

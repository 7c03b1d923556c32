/*
 * Builds version 7 streams with StreamBuilder, or bit by bit for a broken frame, decodes them and
 * compares the result with what went in. RandomFrames supplies contents, FrameReader decodes one
 * frame at a time, and read_frames does so singly or in pairs. Scale factor indices and the noise
 * generator carry over from frame to frame, so frames have to be read in stream order, and the
 * random test tracks both on its own side to know what to expect. The last test checks properties
 * of the code tables instead.
 */
#include "decoder/frame_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "decoder/code_reader.h"
#include "stream_builder.h"

namespace varq::dec {
namespace {

using test::FrameChoices;
using test::StreamBuilder;

// A max_band of 0 stands for all 32 bands, as the bit count in the silent-frame test shows.
StreamHeader v7_header(bool mid_side, bool intensity, int max_band) {
  StreamHeader h;
  h.midSideStereo = mid_side;
  h.intensityStereo = intensity;
  h.maxBand = max_band;
  h.profile = 10;
  h.encoderVersion = 115;
  h.trueGapless = true;
  return h;
}

// Reads a built stream frame by frame, as the stream loop does but without its checks.
struct FrameReader {
  std::unique_ptr<BitReader> br = std::make_unique<BitReader>();
  StreamHeader header;
  StreamSetup setup;
  // One frame object serves all calls of next(), because each frame's index deltas start from the
  // indices the one before left in it.
  std::unique_ptr<QuantFrame> frame = std::make_unique<QuantFrame>();
  NoiseGenerator noise;

  explicit FrameReader(const std::vector<uint8_t>& bytes) {
    // The stream is loaded once and not refilled, so it has to fit in the ring. Reading the header
    // then leaves the position at the first frame's length field, and set_up_stream needs the
    // header's values.
    br->reset();
    (void)load_words_le(bytes, br->ring);
    read_stream_header(*br, StreamKind::Version7, header);
    set_up_stream(header, 1.0, setup);
  }
  // Decodes one frame; returns bits consumed behind the length field, or -1 when stopped early.
  int64_t next(uint32_t* length = nullptr) {
    // The length is only reported, not used for moving on: the next call starts where this decode
    // stopped. Comparing it with the returned count shows a frame that read too few or too many
    // bits.
    const uint32_t len = br->read(kFrameLengthBits);
    if (length) *length = len;
    const uint32_t at = br->position();
    if (!decode_frame_v7(*br, setup, *frame, noise)) return -1;
    return br->position() - at;
  }
};

struct RandomFrames {
  std::mt19937 rng;
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  int next_res(int previous) {
    if (pick(0, 3) == 0) return pick(0, 15);
    const int r = previous + pick(-5, 3);
    // A step out of -3 to 17 is redrawn rather than clamped: 16 + 3 = 19 becomes a value from 0 to
    // 15.
    return r < -3 || r > 17 ? pick(0, 15) : r;
  }
  int next_index(int reference) {
    const int v = pick(0, 1) ? reference + pick(-7, 7) : pick(0, 63);
    return v < -6 || v > 127 ? pick(0, 63) : v;
  }

  void fill(QuantFrame& f, const StreamBuilder& sb, bool mid_side,
            const std::array<std::array<int8_t, kBands>, 2>& last_idx) {
    f = QuantFrame{};
    const int is = sb.intensity_start();
    for (int b = 0; b <= sb.max_band(); ++b) {
      for (int c = 0; c < 2; ++c) {
        if (c == 1 && b >= is) continue;
        // Leave some bands empty so that the last active band varies.
        f.res[c][b] = static_cast<int8_t>(b == 0 ? pick(0, 15) : next_res(f.res[c][b - 1]));
        // One time in six the band repeats the one below it, a zero delta; band 0 has nothing
        // below it and becomes empty.
        if (pick(0, 5) == 0) f.res[c][b] = static_cast<int8_t>(b == 0 ? 0 : f.res[c][b - 1]);
      }
      const int rl = f.res[0][b], rr = f.res[1][b];
      if (mid_side && b < is && (rl || rr))
        f.st[b] = static_cast<uint8_t>(b == 0     ? pick(0, 1)
                                       : rr == -3 ? 4 * pick(0, 3)
                                       : rr == -2 ? pick(0, 15)
                                                  : pick(0, 1));
      for (int c = 0; c < 2; ++c) {
        auto& idx = f.idx[c][b];
        idx[0] = static_cast<int8_t>(next_index(last_idx[c][b]));
        idx[1] = pick(0, 1) ? idx[0] : static_cast<int8_t>(next_index(idx[0]));
        idx[2] = pick(0, 1) ? idx[1] : static_cast<int8_t>(next_index(idx[1]));
        const int res = f.res[c][b];
        // Noise and empty bands keep zeros, since the stream holds no samples for them and the
        // decoder makes the noise itself.
        for (int32_t& q : f.q[c][b])
          q = res >= 1 && res <= 17 ? pick(-kHalfRange[res], kHalfRange[res]) : 0;
      }
    }
  }
};

// Tells whether channel c of band b has scale factors in the frame. From `is` up the right channel
// has them whenever the left is not empty: left 6 and right 0 give true for both.
bool carries(const QuantFrame& f, int c, int b, int is) {
  const int r = f.res[c][b];
  return r >= 1 || r == -1 || (c == 1 && b >= is && f.res[0][b] != 0);
}

// noise must stand where the decoder's generator stood before this frame; it is drawn from in the
// same order, by band, channel and sample. A failed ASSERT leaves only this function, with noise
// part-way, so frames after it may report differences that follow from the first.
void expect_same_frame(const QuantFrame& want, const QuantFrame& got, const StreamBuilder& sb,
                       bool mid_side, NoiseGenerator& noise, const std::string& where) {
  const int is = sb.intensity_start();
  int last = -1;
  for (int b = 0; b <= sb.max_band(); ++b) {
    for (int c = 0; c < 2; ++c) {
      const int res = c == 1 && b >= is ? 0 : want.res[c][b];
      ASSERT_EQ(got.res[c][b], res) << where << " band " << b << " ch " << c;
      if (res != 0) last = b;
    }
    if (mid_side && b < is && (want.res[0][b] || want.res[1][b])) {
      ASSERT_EQ(got.st[b], want.st[b]) << where << " band " << b;
    }
  }
  ASSERT_EQ(got.lastBand, last) << where;
  for (int b = 0; b <= last; ++b)
    for (int c = 0; c < 2; ++c) {
      if (carries(want, c, b, is)) {
        for (int p = 0; p < 3; ++p)
          ASSERT_EQ(got.idx[c][b][p], want.idx[c][b][p]) << where << " band " << b << " ch " << c;
      }
      // For 0 nothing is compared, for -1 the samples must be the generator's next values, and for
      // -2 and -3 they must be zero.
      const int res = got.res[c][b];
      for (int k = 0; k < kBandSamples; ++k) {
        const int32_t expect = res < 0 ? 0 : want.q[c][b][k];
        if (res == -1) {
          ASSERT_EQ(got.q[c][b][k], noise.next()) << where << " noise band " << b;
        } else if (res != 0) {
          ASSERT_EQ(got.q[c][b][k], expect) << where << " band " << b << " ch " << c << " k " << k;
        }
      }
    }
}

TEST(FrameDecoder, RandomFramesOfEverySyntaxPathReadBackExactly) {
  struct Config {
    bool mid_side, intensity, escapes;
    int max_band;
  };
  const Config configs[] = {
      {false, false, false, 0}, {true, false, false, 31}, {true, false, true, 20},
      {false, true, false, 31}, {true, true, true, 10},   {true, true, false, 3},
  };
  RandomFrames gen{std::mt19937(1234)};
  for (const Config& cfg : configs) {
    const std::string where = "ms " + std::to_string(cfg.mid_side) + " is " +
                              std::to_string(cfg.intensity) + " esc " +
                              std::to_string(cfg.escapes) + " max " + std::to_string(cfg.max_band);
    StreamBuilder sb(v7_header(cfg.mid_side, cfg.intensity, cfg.max_band));
    std::vector<std::unique_ptr<QuantFrame>> frames;
    // Starts at zero as the decoder's indices do, and moves only for bands that carry scale
    // factors; otherwise the generated steps would count from an index that was never sent.
    std::array<std::array<int8_t, kBands>, 2> last_idx{};
    for (int i = 0; i < 24; ++i) {
      frames.push_back(std::make_unique<QuantFrame>());
      gen.fill(*frames.back(), sb, cfg.mid_side, last_idx);
      FrameChoices ch;
      for (auto& c : ch.table_b)
        for (auto&& t : c) t = gen.pick(0, 1) == 1;
      // The two escapes run at different rates, so frames get both, one or neither: frame 0 has
      // both, 1 none, 2 only resolutions and 3 only indices.
      ch.escape_resolutions = cfg.escapes && i % 2 == 0;
      ch.escape_indices = cfg.escapes && i % 3 == 0;
      sb.add_frame(*frames.back(), ch);
      const QuantFrame& f = *frames.back();
      for (int b = 0; b <= f.lastBand || b < kBands; ++b)
        for (int c = 0; c < 2; ++c)
          if (carries(f, c, b, sb.intensity_start())) last_idx[c][b] = f.idx[c][b][2];
    }
    FrameReader rd(sb.finish(100));
    NoiseGenerator expected_noise;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      uint32_t len = 0;
      const int64_t bits = rd.next(&len);
      // A frame that stopped early gives -1, which as int64_t equals no uint32_t length, so this
      // also catches a refused frame.
      ASSERT_EQ(bits, len) << where << " frame " << i;
      expect_same_frame(*frames[i], *rd.frame, sb, cfg.mid_side, expected_noise,
                        where + " frame " + std::to_string(i));
    }
  }
}

// A stream's frames through decode_frame_v7 one at a time, or two at a time through
// decode_frame_pair_v7 and fill_noise as the stream loop reads them.
struct FrameRun {
  std::vector<QuantFrame> frames;
  std::vector<ParseEnd> ends;
  NoiseGenerator noise;
};

FrameRun read_frames(const std::vector<uint8_t>& bytes, std::size_t n, bool paired) {
  auto br = std::make_unique<BitReader>();
  br->reset();
  (void)load_words_le(bytes, br->ring);
  StreamHeader h;
  read_stream_header(*br, StreamKind::Version7, h);
  auto setup = std::make_unique<StreamSetup>();
  set_up_stream(h, 1.0, *setup);
  BitCursor cursor(*br, br->position());
  FrameRun run;
  auto a = std::make_unique<QuantFrame>(), b = std::make_unique<QuantFrame>();
  for (std::size_t i = 0; i < n; i += paired ? 2 : 1) {
    const uint32_t length = cursor.read(kFrameLengthBits);
    // An odd frame at the end has no partner: with n = 7, pairs start at 0, 2 and 4 and frame 6 is
    // read alone.
    if (!paired || i + 1 == n) {
      const bool ok = decode_frame_v7(cursor, *setup, *a, run.noise);
      run.frames.push_back(*a);
      run.ends.push_back({ok, 0, 0});
      continue;
    }
    // The cursor stands just behind the first length field, so `length` bits ahead lies the second
    // frame's own length field, which is read past. Pair reading relies on that first length being
    // exact.
    BitCursor next = cursor.ahead(length);
    (void)next.read(kFrameLengthBits);
    ParseEnd ea, eb;
    decode_frame_pair_v7(cursor, next, *setup, *a, *b, ea, eb);
    // The noise is filled in after the pair is read, as one generator serves both frames in turn;
    // filling b first would give it the values that belong to a.
    fill_noise(*a, ea, run.noise);
    fill_noise(*b, eb, run.noise);
    run.frames.push_back(*a);
    run.frames.push_back(*b);
    run.ends.push_back(ea);
    run.ends.push_back(eb);
    cursor = next;
    *a = *b;  // the next frame's indices continue from this one's
  }
  return run;
}

// Everything a frame's dequantisation reads.
void expect_same_read(const QuantFrame& want, const QuantFrame& got, const std::string& where) {
  ASSERT_EQ(got.lastBand, want.lastBand) << where;
  ASSERT_EQ(got.res, want.res) << where;
  ASSERT_EQ(got.st, want.st) << where;
  // The indices of all bands are compared, even above lastBand, since a later frame's deltas may
  // start from them.
  ASSERT_EQ(got.idx, want.idx) << where;
  for (int b = 0; b <= want.lastBand; ++b)
    for (int c = 0; c < 2; ++c)
      if (want.res[c][b] != 0) {
        // An empty band may hold leftovers from an earlier frame, so only the samples of bands in
        // use must match.
        ASSERT_EQ(got.q[c][b], want.q[c][b]) << where << " band " << b;
      }
}

// Two frames read at once give what one after the other gives: samples, indices carried from
// frame to frame, and the noise in the same order.
TEST(FrameDecoder, FramePairsReadLikeSingleFrames) {
  RandomFrames gen{std::mt19937(99)};
  for (const bool mid_side : {false, true})
    for (const std::size_t n : {std::size_t{7}, std::size_t{8}}) {
      StreamBuilder sb(v7_header(mid_side, !mid_side, 31));
      std::array<std::array<int8_t, kBands>, 2> last_idx{};
      auto f = std::make_unique<QuantFrame>();
      for (std::size_t i = 0; i < n; ++i) {
        gen.fill(*f, sb, mid_side, last_idx);
        sb.add_frame(*f);
        for (int b = 0; b < kBands; ++b)
          for (int c = 0; c < 2; ++c)
            if (carries(*f, c, b, sb.intensity_start())) last_idx[c][b] = f->idx[c][b][2];
      }
      const auto bytes = sb.finish(100);
      FrameRun one = read_frames(bytes, n, false), two = read_frames(bytes, n, true);
      ASSERT_EQ(two.frames.size(), n);
      bool noise_bands = false;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(one.ends[i].ok && two.ends[i].ok) << i;
        expect_same_read(one.frames[i], two.frames[i], "frame " + std::to_string(i));
        for (const auto& r : one.frames[i].res)
          for (int8_t x : r) noise_bands |= x == -1;
      }
      // Without a noise band the order of filling would go untested.
      EXPECT_TRUE(noise_bands);
      // Equal next values show that both ways drew the same amount of noise.
      EXPECT_EQ(two.noise.next(), one.noise.next());
    }
}

TEST(FrameDecoder, SilentFrameIsBandParametersOnlyAndKeepsIndices) {
  StreamBuilder sb(v7_header(false, false, 0));
  QuantFrame first{};
  first.res[0][5] = 3;
  first.idx[0][5] = {10, 12, 14};
  sb.add_frame(first);
  sb.add_frame(test::silent_frame());
  QuantFrame third{};
  third.res[0][5] = 3;
  third.idx[0][5] = {15, 15, 15};  // one delta of +1 from the persisting 14
  sb.add_frame(third);
  FrameReader rd(sb.finish(1));
  EXPECT_GT(rd.next(), 0);
  EXPECT_EQ(rd.next(), 4 + 4 + 31 * 2);  // two raw band-0 fields, then one-bit zero deltas
  EXPECT_EQ(rd.frame->lastBand, -1);
  EXPECT_EQ(rd.frame->idx[0][5][2], 14);
  EXPECT_GT(rd.next(), 0);
  // A decoder that dropped its indices on the silent frame would add the +1 to 0 and get 1.
  EXPECT_EQ(rd.frame->idx[0][5][0], 15);
}

TEST(FrameDecoder, NoiseStartsAtMinus380) {
  NoiseGenerator fresh;
  EXPECT_EQ(fresh.next(), -380);
  StreamBuilder sb(v7_header(false, false, 0));
  QuantFrame f{};
  f.res[0][0] = 1;  // band 0 cannot be noise; band 1 reaches -1 by a delta
  f.res[0][1] = -1;
  f.idx[0][1] = {1, 1, 1};
  sb.add_frame(f);
  FrameReader rd(sb.finish(1));
  ASSERT_GT(rd.next(), 0);
  EXPECT_EQ(rd.frame->q[0][1][0], -380);
  for (int32_t q : rd.frame->q[0][1]) EXPECT_TRUE(q >= -510 && q <= 510);
}

// Band 0 at 15 and a delta of +3 in band 1 give 18: the frame stops before its samples.
TEST(FrameDecoder, ResolutionAbove17StopsTheFrame) {
  std::vector<uint32_t> words(64);
  BitWriter w{words};
  StreamHeader h = v7_header(false, false, 1);
  h.frameCount = 1;
  ASSERT_TRUE(write_stream_header(w, h));
  put_bits(w, 200, kFrameLengthBits);
  put_bits(w, 15, 4);
  put_bits(w, 0, 4);
  const CodeEntry up3 = resolution_delta_table().code_for(3);
  put_bits(w, up3.bits, up3.length);
  put_bits(w, 1, 1);  // R delta +0
  for (int i = 0; i < 4; ++i) put_bits(w, 0x5A5A5A5A, 32);
  finish_bits(w);
  std::vector<uint8_t> bad(w.count * 4);
  store_words_le(std::span<const uint32_t>(words.data(), w.count), bad);
  FrameReader rd(bad);
  EXPECT_EQ(rd.next(), -1);
  EXPECT_EQ(rd.frame->res[0][1], 18);
  // Read as the second of a pair behind a silent frame, the same frame ends at the same band.
  std::vector<uint32_t> words2(64);
  BitWriter w2{words2};
  h.frameCount = 2;
  ASSERT_TRUE(write_stream_header(w2, h));
  const CodeEntry same = resolution_delta_table().code_for(0);
  // This length must be exact, since pair reading finds the second frame by it: two 4-bit fields
  // and two one-bit deltas make 10.
  put_bits(w2, 8 + 2 * same.length, kFrameLengthBits);
  put_bits(w2, 0, 4), put_bits(w2, 0, 4);
  put_bits(w2, same.bits, same.length), put_bits(w2, same.bits, same.length);
  put_bits(w2, 200, kFrameLengthBits);
  put_bits(w2, 15, 4), put_bits(w2, 0, 4);
  put_bits(w2, up3.bits, up3.length), put_bits(w2, 1, 1);
  for (int i = 0; i < 4; ++i) put_bits(w2, 0x5A5A5A5A, 32);
  finish_bits(w2);
  std::vector<uint8_t> two(w2.count * 4);
  store_words_le(std::span<const uint32_t>(words2.data(), w2.count), two);
  const FrameRun run = read_frames(two, 2, true);
  ASSERT_TRUE(run.ends[0].ok);
  EXPECT_EQ(run.frames[0].lastBand, -1);
  EXPECT_FALSE(run.ends[1].ok);
  // The end names where reading stopped: band 1 of the left channel, the first delta after the
  // frame's two raw fields.
  EXPECT_EQ(run.ends[1].band, 1);
  EXPECT_EQ(run.ends[1].channel, 0);
  EXPECT_EQ(run.frames[1].res[0][1], 18);
}

TEST(FrameDecoder, LookupWidthsFollowTheDecoderTable) {
  const CodeBook& b = code_book();
  struct Case {
    const DecodeTable* t;
    int bits;
    bool stepping;
  };
  // The second tables of rows 6 and 7 have the same width as the first ones but need stepping, so
  // the width alone does not tell them apart.
  const Case cases[] = {
      {&b.scfi, 0, false},           {&b.resolution_delta, 0, false}, {&b.scf_delta, 6, false},
      {&b.samples[1][0], 6, false},  {&b.samples[1][1], 9, false},    {&b.samples[2][0], 7, false},
      {&b.samples[2][1], 10, false}, {&b.samples[3][0], 4, false},    {&b.samples[3][1], 5, false},
      {&b.samples[4][0], 4, false},  {&b.samples[4][1], 5, false},    {&b.samples[5][0], 6, false},
      {&b.samples[5][1], 8, false},  {&b.samples[6][0], 7, false},    {&b.samples[6][1], 7, true},
      {&b.samples[7][0], 8, false},  {&b.samples[7][1], 8, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t->lookup_bits, c.bits) << (&c - cases);
    EXPECT_EQ(c.t->needs_stepping, c.stepping) << (&c - cases);
  }
}

}  // namespace
}  // namespace varq::dec

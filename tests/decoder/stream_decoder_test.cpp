/*
 * Runs whole streams, built in memory, through the decoder and checks the pair count, the samples
 * and the console text. Most streams come from the test builder, while the invalid resolution and
 * the rejected inputs are put together by hand. Many expected counts rest on one relation: the
 * filterbank delays its output by 481 pairs, so k decoded frames give k * 1152 - 481 pairs unless
 * an extra frame or silence brings out the rest.
 */
#include "decoder/stream_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decode_helpers.h"

namespace varq::dec {
namespace {

using test::busy_stream;
using test::decode_bytes;

// The last frame counts only its valid samples, yet the delay pushes its tail back by 481 pairs.
// Up to 671 valid samples still fit into the block of 1152; from 672 on, something must follow to
// bring out the tail.
TEST(StreamDecoder, PairCountsAtTheEndOfTheStream) {
  struct Case {
    int frames;
    uint32_t valid;
    bool gapless;
    uint64_t pairs;
  };
  const Case cases[] = {
      {3, 1000, true, 2 * 1152 + 1000},  // extra frame carries the delayed tail
      {3, 1, true, 2 * 1152 + 1},        // 1 + 481 <= 1152: no extra frame
      {3, 0, true, 3 * 1152},            // 0 stands for 1152
      {3, 1152, true, 3 * 1152},
      {3, 2000, true, 3 * 1152},          // a damaged count above 1152 is taken as 1152
      {3, 1000, false, 2 * 1152 + 1000},  // the filterbank runs out on silence
      {1, 600, true, 600},
      {1, 671, true, 671},
      {1, 672, true, 672},  // 672 + 481 = 1153 needs the extra frame
  };
  for (const Case& c : cases) {
    const auto d = decode_bytes(busy_stream(c.frames, c.valid, c.gapless));
    EXPECT_EQ(d.result.pairs, c.pairs) << c.frames << " frames, valid " << c.valid;
    EXPECT_EQ(d.pcm.size(), 2 * c.pairs);
    EXPECT_EQ(d.result.sample_rate, 44100u);
    // Diagnostics carry this prefix, so its absence shows that even the damaged count of 2000 is
    // accepted without a message.
    EXPECT_EQ(d.console.find("vqpdec:"), std::string::npos) << d.console;
  }
}

TEST(StreamDecoder, StartAndDurationCountSamples) {
  const auto bytes = busy_stream(100, 500, true);
  // Percentages refer to the stated 100 * 1152 = 115200 pairs, not to these 114548: 5 % is 5760
  // rather than 5727.
  const uint64_t all = 99 * 1152 + 500;
  struct Case {
    double start, duration;
    uint64_t pairs;
  };
  const Case cases[] = {
      {0, 0, all},     {0, -5, 5760},  // 5 % of 100 frames of 1152 samples
      {0, 1.0, 44100}, {1.0, 0, all - 44100}, {-50, 0, all - 57600},  // the middle of the stream
      {1000, 0, 0},                                                   // past the end
      {0, 1e12, all},  // longer than the limit counts as no limit
  };
  for (const Case& c : cases) {
    DecodeSettings s;
    s.start = c.start;
    s.duration = c.duration;
    EXPECT_EQ(decode_bytes(bytes, s).result.pairs, c.pairs) << c.start << " " << c.duration;
  }
}

TEST(StreamDecoder, StartAtTenSecondsBeginsAtPair265OfFrame383) {
  // Frames before 383 are silent, so a full decode has the same filter memory there as a decode
  // that skipped them.
  std::mt19937 rng(5);
  test::StreamBuilder sb(test::plain_header());
  // Silence up to frame 382 leaves the filter memory empty, and the frames from 383 on carry the
  // signal to compare.
  for (int i = 0; i < 390; ++i) sb.add_frame(i < 383 ? QuantFrame{} : test::busy_frame(rng));
  const auto bytes = sb.finish(1152);
  const auto full = decode_bytes(bytes);
  DecodeSettings s;
  s.start = 10;
  const auto part = decode_bytes(bytes, s);
  // 10 seconds at 44100 Hz are 441000 pairs, which must be missing from the front and nowhere
  // else.
  ASSERT_EQ(part.result.pairs, full.result.pairs - 441000);
  // Pair 441000 of the output is pair 265 of frame 383's block (441000 + 481 = 383 * 1152 + 265).
  ASSERT_EQ(std::vector<int16_t>(full.pcm.begin() + 2 * 441000, full.pcm.end()), part.pcm);
  // Guards against a comparison of silence with silence, which would pass wherever the decoder
  // started.
  EXPECT_NE(part.pcm[2 * 1000], 0);
}

TEST(StreamDecoder, SameStreamTwiceGivesTheSameSamples) {
  // Each call decodes from the start, so state left over from the first run would change the
  // second.
  const auto bytes = busy_stream(6, 700, true, 9);
  EXPECT_EQ(decode_bytes(bytes).pcm, decode_bytes(bytes).pcm);
}

TEST(StreamDecoder, ScaleZeroWritesSilenceOfFullLength) {
  DecodeSettings s;
  s.gain.scale = 0;
  const auto d = decode_bytes(busy_stream(4, 300, true), s);
  // Muting must not shorten the output: all 3756 pairs are still delivered, as zeros.
  EXPECT_EQ(d.result.pairs, 3u * 1152 + 300);
  for (int16_t x : d.pcm) ASSERT_EQ(x, 0);
}

TEST(StreamDecoder, DamagedFramesEndTheStreamWithTheirMessage) {
  const auto good = busy_stream(5, 1152, true);
  auto truncated = good;
  truncated.resize(good.size() / 2);
  const auto cut = decode_bytes(truncated);
  EXPECT_NE(cut.console.find("\r\n\r\nvqpdec: unexpected end of file after frame 2/5\r\n\r\n"),
            std::string::npos)
      << cut.console;
  // Frames 0 and 1 were complete, so 2304 - 481 = 1823 pairs come out and nothing of the frame
  // that was cut.
  EXPECT_EQ(cut.result.pairs, 1152u * 2 - 481);

  std::mt19937 rng(3);
  test::StreamBuilder sb(test::plain_header());
  sb.add_frame(test::busy_frame(rng));
  // The contents are valid and only the length is off by one bit, so the decoder must compare the
  // bits it used with the field.
  sb.add_frame_with_length(QuantFrame{}, 71);  // the silent frame has 70 bits
  sb.add_frame(QuantFrame{});
  const auto broken = decode_bytes(sb.finish(10));
  EXPECT_NE(broken.console.find("vqpdec: broken frame 1/3 (decoded size=70, size in stream=71)"),
            std::string::npos)
      << broken.console;
  // Only frame 0 counts: 1152 - 481 = 671 pairs. The silent frame behind the broken one is never
  // decoded.
  EXPECT_EQ(broken.result.pairs, 1152u - 481);

  test::StreamBuilder huge(test::plain_header());
  huge.add_frame_with_length(QuantFrame{}, 0xFFFFF);  // larger than half the ring
  const auto big = decode_bytes(huge.finish(10));
  EXPECT_NE(big.console.find("vqpdec: broken frame 0/1"), std::string::npos) << big.console;
}

// A resolution of -4 (deltas of -3 and -1 from 0) stops the frame before any sample is read.
TEST(StreamDecoder, InvalidResolutionIsABrokenFrame) {
  std::vector<uint32_t> words(64);
  BitWriter w{words};
  StreamHeader h = test::plain_header();
  h.maxBand = 2;
  // The header is written directly here, without the builder's finish, so the frame count has to
  // be set beforehand.
  h.frameCount = 1;
  ASSERT_TRUE(write_stream_header(w, h));
  put_bits(w, 16, kFrameLengthBits);
  put_bits(w, 0, 8);  // band 0: both resolutions 0
  // The codes run left then right for each band: band 1 gets -3 and 0, band 2 gets -3 - 1 = -4 and
  // 0. With the 8 bits of band 0 they make the 17 bits in the message.
  for (int d : {-3, 0, -1, 0}) {
    const CodeEntry e = resolution_delta_table().code_for(d);
    put_bits(w, e.bits, e.length);
  }
  // 256 more bits keep the reader supplied, so the stream ends because of the bad resolution and
  // not for want of data.
  for (int i = 0; i < 8; ++i) put_bits(w, 0, 32);
  finish_bits(w);
  std::vector<uint8_t> bytes(w.count * 4);
  store_words_le(std::span<const uint32_t>(words.data(), w.count), bytes);
  const auto d = decode_bytes(bytes);
  EXPECT_EQ(d.result.pairs, 0u);
  EXPECT_NE(d.console.find("vqpdec: broken frame 0/1 (decoded size=17, size in stream=16)"),
            std::string::npos)
      << d.console;
}

TEST(StreamDecoder, RejectedInputsGetTheirMessageAndNoSamples) {
  struct Case {
    std::vector<uint8_t> start;
    const char* message;
  };
  // The length is passed along because the signatures contain zero bytes, at which a plain C
  // string would end.
  auto bytes = [](const char* s, std::size_t n) { return std::vector<uint8_t>(s, s + n); };
  const Case cases[] = {
      {bytes("RIFF\0\0\0\0WAVE", 12), "Input File is a Microsoft WAVE file"},
      {bytes("fLaC\0\0\0\0", 8), "Input File is a FLAC file"},
      {bytes("VQX\x72\0\0\0\0", 8), "update your software"},
      {bytes("\0\0\0\0\0\0\0\0", 8), "neither SV 4...6 nor SV 7"},
  };
  for (const Case& c : cases) {
    auto in = c.start;
    // Zero padding gives each input the same 64 bytes, so only the signature in front decides the
    // message.
    in.resize(64);
    const auto d = decode_bytes(in);
    EXPECT_EQ(d.result.pairs, 0u);
    // A rate of 0 shows that no stream was opened, which an empty but valid stream would not.
    EXPECT_EQ(d.result.sample_rate, 0u);
    EXPECT_NE(d.console.find(c.message), std::string::npos) << d.console;
  }
}

TEST(StreamDecoder, Id3v2TagInFrontIsSkipped) {
  const auto stream = busy_stream(2, 100, true);
  // Each size byte carries seven bits: 2 * 128 + 1 = 257 bytes, plus the 10-byte tag header, gives
  // 267. That is 66 words and 3 bytes, so the stream starts in the middle of a word and must be
  // read across word borders.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x02, 0x01};
  tagged.resize(267, 0);
  tagged.insert(tagged.end(), stream.begin(), stream.end());
  const auto d = decode_bytes(tagged);
  EXPECT_EQ(d.result.pairs, 1152u + 100);
  EXPECT_EQ(d.pcm, decode_bytes(stream).pcm);
  EXPECT_NE(d.console.find("ignore 66 words and 24 bits"), std::string::npos) << d.console;

  // A size byte with its top bit set is not allowed in a tag, so the start of the stream cannot be
  // worked out.
  std::vector<uint8_t> bad_size = {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0};
  bad_size.resize(64);
  const auto r = decode_bytes(bad_size);
  EXPECT_EQ(r.result.pairs, 0u);
  EXPECT_NE(r.console.find("Sorry, recovering fails."), std::string::npos);
}

TEST(StreamDecoder, DescriptionLine) {
  const auto d = decode_bytes(busy_stream(100, 1152, true));
  // 100 frames of 1152 samples at 44.1 kHz last 2.61 s.
  EXPECT_NE(d.console.find(" kbps,    0:02.61, SV 7.0, Profile 'Standard' (--Alpha-- 1.15)\r\n"),
            std::string::npos)
      << d.console;

  test::StreamBuilder empty(test::plain_header());
  // Without frames the line must leave out the bit rate but still show the time and version.
  const auto none = decode_bytes(empty.finish(0));  // frameCount 0: no bit rate, no division
  EXPECT_EQ(none.console.find("kbps"), std::string::npos) << none.console;
  EXPECT_NE(none.console.find("\r\n    0:00.00, SV 7.0"), std::string::npos) << none.console;
}

TEST(StreamDecoder, TimeFormat) {
  struct Case {
    uint64_t samples;
    uint32_t rate;
    char fill;
    const char* text;
  };
  // Texts are 12 characters wide. The fill character stands directly before the first digit with
  // spaces in front of it, and hours appear only once needed: 3661 seconds give 1:01:01.00, while
  // 600 seconds stay at 10:00.00.
  const Case cases[] = {
      {0, 44100, ' ', "     0:00.00"},
      {441000, 44100, '-', "    -0:10.00"},
      {44100 * 61, 44100, ' ', "     1:01.00"},
      {44100 * 600, 44100, ' ', "    10:00.00"},
      {48000u * 3661, 48000, ' ', "  1:01:01.00"},
      {32000ull * 36000, 32000, '-', "-10:00:00.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_text(c.samples, c.rate, c.fill), c.text);
}

}  // namespace
}  // namespace varq::dec

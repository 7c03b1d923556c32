// The end of a stream: starts and durations near or past it give exactly the matching stretch of
// a whole decode, and a stream cut anywhere is reported at the frame being read, with no pair
// made from the missing data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "decode_helpers.h"
#include "format/bit_reader.h"
#include "support/test_support.h"
#include "v456_writer.h"

namespace varq::dec {
namespace {

using test::busy_stream;
using test::decode_bytes;

constexpr uint64_t kFrame = 1152;

std::vector<int16_t> stretch(const std::vector<int16_t>& pcm, uint64_t from, uint64_t to) {
  from = std::min<uint64_t>(from, pcm.size() / 2);
  to = std::clamp<uint64_t>(to, from, pcm.size() / 2);
  return {pcm.begin() + static_cast<long>(2 * from), pcm.begin() + static_cast<long>(2 * to)};
}

DecodeSettings starting_at(double start, double duration = 0) {
  DecodeSettings s;
  s.start = start;
  s.duration = duration;
  return s;
}

TEST(StreamEnd, StartsOverTheLastFramesGiveTheTailOfTheWholeDecode) {
  struct Case {
    const char* what;
    int frames;
    uint32_t valid;
    bool gapless;
  };
  const Case cases[] = {
      {"extra gapless frame", 6, 1000, true},  {"full last frame", 6, 1152, true},
      {"no extra frame needed", 6, 671, true}, {"one more than fits", 6, 672, true},
      {"filterbank runs out", 6, 1000, false}, {"one valid sample", 6, 1, false},
      {"a single frame", 1, 900, true},
  };
  for (const Case& c : cases) {
    const auto bytes = busy_stream(c.frames, c.valid, c.gapless, 11);
    const auto full = decode_bytes(bytes);
    const uint64_t n = full.pcm.size() / 2;
    ASSERT_EQ(n, (c.frames - 1) * kFrame + c.valid) << c.what;
    const uint64_t first = c.frames > 3 ? (c.frames - 3) * kFrame - 5 : 0;
    for (uint64_t s = first; s < n + 1300; s += 29) {
      for (const uint64_t d : {uint64_t{0}, uint64_t{1}, uint64_t{700}, uint64_t{1500}}) {
        const auto part = decode_bytes(bytes, starting_at(double(s) / 44100, double(d) / 44100));
        const uint64_t to = d == 0 ? n : s + d;
        ASSERT_EQ(part.pcm, stretch(full.pcm, s, to)) << c.what << ": start " << s << " dur " << d;
        ASSERT_EQ(part.result.status, StreamStatus::complete) << c.what;
      }
    }
  }
}

TEST(StreamEnd, PercentAndMiddleStartsMatchTheWholeDecode) {
  const auto bytes = busy_stream(8, 300, true, 12);
  const auto full = decode_bytes(bytes);
  const double length = 8.0 * kFrame;  // the stated length the percentages refer to
  for (const double p : {-50.0, -90.0, -99.0, -100.0, -150.0}) {
    const auto s = static_cast<uint64_t>(-p / 100 * length + 0.5);
    EXPECT_EQ(decode_bytes(bytes, starting_at(p)).pcm, stretch(full.pcm, s, UINT64_MAX)) << p;
  }
  DecodeSettings mid;
  mid.start = -50;  // what "m" sets
  mid.duration = -10;
  EXPECT_EQ(decode_bytes(bytes, mid).pcm,
            stretch(full.pcm, 4 * kFrame, 4 * kFrame + static_cast<uint64_t>(0.8 * kFrame + 0.5)));
}

// Where each frame of a version 7 stream ends, in bits, from its length fields.
struct Layout {
  std::vector<uint64_t> frame_end;  // frames 0 ... F-1, then the extra frame when present
  uint64_t trailer_end = 0;
  uint64_t frames = 0;
};

Layout layout_of(const std::vector<uint8_t>& bytes, bool extra) {
  std::vector<uint32_t> words((bytes.size() + 3) / 4 + 2);
  (void)load_words_le(bytes, words);
  uint64_t pos = 200;  // the version 7 header
  auto field = [&](unsigned n) {
    uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k, ++pos) v = v << 1 | (words[pos / 32] >> (31 - pos % 32) & 1);
    return v;
  };
  Layout l;
  l.frames = uint64_t{bytes[4]} | bytes[5] << 8 | bytes[6] << 16 | uint64_t{bytes[7]} << 24;
  for (uint64_t i = 0; i < l.frames; ++i) {
    const uint32_t length = field(20);
    pos += length;
    l.frame_end.push_back(pos);
  }
  (void)field(11);
  l.trailer_end = pos;
  if (extra) {
    pos += field(20);
    l.frame_end.push_back(pos);
  }
  return l;
}

// Decodes `bytes` cut to every length in [from, to) by `step` and checks each against the whole.
void check_cuts(const std::vector<uint8_t>& bytes, bool extra, std::size_t from, std::size_t to,
                std::size_t step) {
  const auto full = decode_bytes(bytes);
  const Layout l = layout_of(bytes, extra);
  for (std::size_t cut = from; cut < std::min(to, bytes.size()); cut += step) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    const auto d = decode_bytes(part);
    const uint64_t loaded = cut / 4 * 32;  // a part of a word carries none of its first bits
    if (loaded < 200) {
      EXPECT_EQ(d.result.status, StreamStatus::rejected) << cut;
      EXPECT_TRUE(d.pcm.empty()) << cut;
      if (cut >= 16) {
        EXPECT_NE(d.console.find("vqpdec: unexpected end of file in the stream header"),
                  std::string::npos)
            << cut << d.console;
      }
      continue;
    }
    // The frame being read when the data ran out: the trailer counts as the last frame's.
    uint64_t k = 0;
    while (k < l.frame_end.size() && l.frame_end[k] <= loaded &&
           (k + 1 != l.frames || l.trailer_end <= loaded))
      ++k;
    const uint64_t due = full.pcm.size() / 2;
    if (k == l.frame_end.size()) {
      EXPECT_EQ(d.pcm, full.pcm) << cut;
      continue;
    }
    const std::string message = "vqpdec: unexpected end of file after frame " + std::to_string(k) +
                                "/" + std::to_string(l.frames) + "\r\n";
    EXPECT_NE(d.console.find(message), std::string::npos) << cut << ": " << d.console;
    EXPECT_EQ(d.result.status, StreamStatus::incomplete) << cut;
    // Every block before the one cut short, and nothing of it.
    const uint64_t pairs = k == 0 ? 0 : std::min(k * kFrame - 481, due);
    EXPECT_EQ(d.pcm, stretch(full.pcm, 0, pairs)) << cut << ": frame " << k;
  }
}

TEST(StreamEnd, CutsAnywhereInPackedStreamsAreReportedAtTheirFrame) {
  struct Case {
    int frames;
    uint32_t valid;
    bool extra;
  };
  for (const Case c : {Case{5, 1000, true}, Case{5, 200, false}, Case{1, 1152, true}}) {
    const auto bytes = busy_stream(c.frames, c.valid, true, 21);
    check_cuts(bytes, c.extra, 0, bytes.size(), 3);
  }
}

TEST(StreamEnd, CutsInAnEncodedStreamAreReportedAtTheirFrame) {
  const std::string dir = test::scratch_dir("stream_end_encoded");
  std::vector<int16_t> pcm;
  for (int i = 0; i < 9000; ++i) {
    const double t = i / 44100.0;
    const auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330 * t) +
                                        3000 * std::sin(2 * M_PI * 4100 * t * (1 + t)));
    pcm.push_back(v);
    pcm.push_back(static_cast<int16_t>(v / 3));
  }
  test::write_file(dir + "/in.wav", test::make_wave(pcm));
  const auto enc = test::run(
      {test::program("vqpenc"), "--silent", "--standard", dir + "/in.wav", dir + "/in.vrq"});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  const auto bytes = test::read_file(dir + "/in.vrq");
  ASSERT_EQ(decode_bytes(bytes).pcm.size(), pcm.size());
  // 936 valid samples in the last frame need the extra frame when the stream carries one.
  const bool extra = (bytes[23] & 0x80) != 0 && (9000 % 1152) + 481 > 1152;
  check_cuts(bytes, extra, 0, bytes.size(), 7);
}

// Versions 4 to 6 read their frames with another reader, in blocks: a cut still ends the stream
// with its message and leaves only pairs of the whole decode.
TEST(StreamEnd, CutsInOlderVersionsEndWithTheirMessage) {
  for (const v456_test::StreamPlan plan :
       {v456_test::StreamPlan{6, 160, 0, false, true, 2, 12, 500, -1},
        v456_test::StreamPlan{5, 192, 0, false, false, 1, 12, 0, -1},
        v456_test::StreamPlan{4, 128, 31, true, false, 1, 12, 0, -1}}) {
    const auto bytes = v456_test::make_stream(plan);
    const auto full = decode_bytes(bytes);
    ASSERT_EQ(full.result.status, StreamStatus::complete) << plan.version;
    for (std::size_t cut = 40; cut < bytes.size() - 8; cut += bytes.size() / 23) {
      const auto d = decode_bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
      EXPECT_EQ(d.result.status, StreamStatus::incomplete) << plan.version << " " << cut;
      EXPECT_NE(d.console.find("vqpdec: unexpected end of file after frame "), std::string::npos)
          << plan.version << " " << cut << d.console;
      EXPECT_EQ(d.pcm, stretch(full.pcm, 0, d.pcm.size() / 2)) << plan.version << " " << cut;
    }
  }
}

TEST(StreamEnd, HeaderOnlyStreamSaysSo) {
  test::StreamBuilder sb(test::plain_header());
  auto bytes = sb.finish(0);
  bytes.resize(28);  // the header's seven words and nothing behind them
  const auto d = decode_bytes(bytes);
  EXPECT_TRUE(d.pcm.empty());
  EXPECT_NE(d.console.find("vqpdec: the stream holds no frames"), std::string::npos) << d.console;
}

}  // namespace
}  // namespace varq::dec

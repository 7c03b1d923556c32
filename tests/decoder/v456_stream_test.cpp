// Whole version 4-6 streams through the stream decoder: block length fields, the end of the
// stream by version, the description line, damaged blocks and rejected streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/frame_v456.h"
#include "decoder/stream_decoder.h"
#include "tests/decoder/v456_writer.h"

namespace varq::dec {
namespace {

using namespace v456_test;

// pairs is the decoder's own count of stereo sample pairs, while pcm holds two values for each, so
// one can be checked against the other.
struct Decoded {
  uint64_t pairs = 0;
  std::vector<int16_t> pcm;
  std::string err;
};

// Decodes a stream held in memory and returns its samples with the text sent to stderr. The run
// object is set up on the first call only and then shared by later calls.
Decoded decode(const std::vector<uint8_t>& bytes, const GainSettings& gain = {}) {
  static DecoderRun run = [] {
    DecoderRun r;
    init_decoder_run(r);
    return r;
  }();
  InputSource in;
  attach_memory(in, bytes);
  DecodeSettings settings;
  settings.gain = gain;
  settings.pauses = false;
  Decoded out;
  PcmSink sink;
  // The sink writes through this pointer, so out must stay in place until decode_stream returns.
  sink.capture = &out.pcm;
  testing::internal::CaptureStderr();
  out.pairs = decode_stream(run, in, settings, sink).pairs;
  out.err = testing::internal::GetCapturedStderr();
  return out;
}

// A frame is 1152 pairs and 671 is 1152 - 481. Five SV5 frames lose the last one and give 4 * 1152
// - 481 = 4127 pairs. Six SV6 frames with 100 valid samples give 5 * 1152 + 100.
TEST(V456Stream, OutputLengthByVersionAndBlockSize) {
  struct Case {
    const char* what;
    StreamPlan plan;
    uint64_t pairs;
  } const cases[] = {
      // Versions 4 and 5 drop the output of their last frame; version 6 ends by its count.
      {"SV5, one frame per field", {5, 192, 0, false, false, 1, 5, 0, -1}, 671 + 3 * 1152},
      {"SV4, blocks of 3 with a short last block",
       {4, 96, 20, false, true, 3, 7, 0, -1},
       671 + 5 * 1152},
      {"SV6, blocks of 2, 100 valid samples",
       {6, 128, 31, true, true, 2, 6, 100, -1},
       5 * 1152 + 100},
      {"SV6, count 0 means 1152", {6, 256, 0, false, false, 1, 3, 0, -1}, 3 * 1152},
      {"SV6, one frame", {6, 64, 10, false, false, 4, 1, 700, -1}, 700},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(make_stream(c.plan));
    EXPECT_EQ(d.pairs, c.pairs) << c.what << "\n" << d.err;
    EXPECT_EQ(d.pcm.size(), 2 * c.pairs) << c.what;
    EXPECT_EQ(d.err.find("vqpdec:"), std::string::npos) << c.what << "\n" << d.err;
  }
}

TEST(V456Stream, DescriptionShowsHeaderBitRateAndNoProfile) {
  const Decoded d = decode(make_stream({5, 192, 0, false, false, 1, 3, 0, -1}), {0, true, 1.0f});
  EXPECT_NE(d.err.find("  192.0 kbps,"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find(", SV 5.0, Profile n.a."), std::string::npos) << d.err;
  EXPECT_EQ(d.err.find("Release"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find(", ClipDamp 1 ???"), std::string::npos) << d.err;
}

// Frames are numbered from 0, and a block's length is checked after its last frame, whose output
// is then held back. With blocks of 2, block 1 covers frames 2 and 3, so the report names frame 3,
// and frames 0 to 2 give 3 * 1152 - 481 pairs.
TEST(V456Stream, DamagedBlocksAreReported) {
  struct Case {
    const char* what;
    StreamPlan plan;
    const char* message;  // empty: no report
    uint64_t pairs;
  } const cases[] = {
      {"SV6 second block of 2",
       {6, 128, 31, false, true, 2, 6, 0, 1},
       "broken frame 3/6 (decoded size=",
       671 + 2 * 1152},
      // Frames before the block's last one are already out when the check fails.
      {"SV4 first block of 3",
       {4, 160, 26, false, false, 3, 6, 0, 0},
       "broken frame 2/6",
       671 + 1152},
      // The check after the last frame of versions 4 and 5 is skipped.
      {"SV5 last frame", {5, 112, 26, false, false, 1, 4, 0, 3}, "", 671 + 2 * 1152},
      {"SV4 last block of 2", {4, 112, 26, false, false, 2, 4, 0, 1}, "", 671 + 2 * 1152},
      {"SV6 last frame",
       {6, 112, 26, false, false, 1, 4, 0, 3},
       "broken frame 3/4",
       671 + 2 * 1152},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(make_stream(c.plan));
    EXPECT_EQ(d.pairs, c.pairs) << c.what << "\n" << d.err;
    if (*c.message == '\0') {
      EXPECT_EQ(d.err.find("vqpdec:"), std::string::npos) << c.what << "\n" << d.err;
    } else {
      EXPECT_NE(d.err.find(c.message), std::string::npos) << c.what << "\n" << d.err;
    }
  }
  // The stored length is the decoded one plus 5: the message shows both.
  const Decoded d = decode(make_stream({6, 128, 31, false, true, 2, 6, 0, 1}));
  const std::size_t at = d.err.find("decoded size=");
  ASSERT_NE(at, std::string::npos);
  // The search text is 13 characters long, and stoul stops at the first character that is not a
  // digit.
  const unsigned long decoded = std::stoul(d.err.substr(at + 13));
  EXPECT_NE(d.err.find("size in stream=" + std::to_string(decoded + 5) + ")"), std::string::npos);
}

TEST(V456Stream, CutStreamEndsWithEndOfFile) {
  std::vector<uint8_t> bytes = make_stream({5, 192, 0, false, false, 1, 6, 0, -1});
  // The header still promises six frames, so the decoder runs out of bytes before it reaches its
  // count.
  bytes.resize(bytes.size() / 2);
  const Decoded d = decode(bytes);
  EXPECT_NE(d.err.find("unexpected end of file after frame"), std::string::npos) << d.err;
}

TEST(V456Stream, IntensityAbove384IsRejected) {
  // make_stream does not ask whether the decoder accepts a header, so it can write this one.
  const Decoded d = decode(make_stream({6, 448, 31, true, false, 1, 3, 0, -1}));
  EXPECT_EQ(d.pairs, 0u);
  EXPECT_TRUE(d.pcm.empty());
  EXPECT_NE(d.err.find("vqpdec: SV 6.0 stream with intensity stereo at 448 kbps (above 384) is "
                       "not supported"),
            std::string::npos)
      << d.err;
}

// Both calls share the static run in decode, so equal samples show that the first decode leaves
// nothing behind that changes the second. Looking for a nonzero sample keeps two silent outputs
// from passing.
TEST(V456Stream, SameStreamTwiceGivesTheSameSamples) {
  const std::vector<uint8_t> bytes = make_stream({6, 128, 31, false, true, 1, 4, 0, -1}, 9);
  const Decoded a = decode(bytes);
  const Decoded b = decode(bytes);
  ASSERT_FALSE(a.pcm.empty());
  EXPECT_EQ(a.pcm, b.pcm);
  bool sound = false;
  for (const int16_t s : a.pcm) sound |= s != 0;
  EXPECT_TRUE(sound);
}

}  // namespace
}  // namespace varq::dec

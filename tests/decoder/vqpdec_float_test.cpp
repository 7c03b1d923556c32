// vqpdec --float: 32-bit float WAVE (format 3) or headerless floats, the 16-bit output's samples
// before rounding, with levels above full scale kept instead of clipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decode_helpers.h"
#include "support/test_support.h"

namespace varq {
namespace {

// These tests decode one generated song with --float and check the bytes of the result. One test
// writes the song twice at each scale, as float WAVE and as 16-bit raw, and compares the two
// sample by sample. The other compares both raw byte orders and standard output with each other,
// then asks for AIFF and expects a refusal. Expected sizes follow from kPairs, at 8 bytes for a
// stereo pair of floats.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<float> floats_of(const std::vector<uint8_t>& b, std::size_t from, bool big_endian) {
  std::vector<float> out;
  for (std::size_t at = from; at + 4 <= b.size(); at += 4) {
    uint8_t x[4];
    // Either order ends up lowest byte first in x, the layout the copy below needs on a
    // little-endian host.
    for (int k = 0; k < 4; ++k) x[k] = b[at + (big_endian ? 3 - k : k)];
    float v = 0;
    std::memcpy(&v, x, 4);
    out.push_back(v);
  }
  return out;
}

class VqpdecFloat : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = dir_ + "/song.vrq";
    test::write_file(song_, test::busy_stream(20, 1000, true));
  }
  test::RunResult vqpdec(std::vector<std::string> args) {
    // The options go in front of the caller's. --overwrite is needed because the scale loop writes
    // f.wav and i.raw a second time.
    args.insert(args.begin(), {test::program("vqpdec"), "--silent", "--overwrite"});
    return test::run(args);
  }
  static constexpr uint32_t kPairs = 19 * 1152 + 1000;
  std::string dir_, song_;
};

TEST_F(VqpdecFloat, FloatWaveKeepsOversAndMatchesTheIntegerOutput) {
  for (const char* scale : {"1", "4"}) {
    ASSERT_EQ(vqpdec({"--scale", scale, "--float", song_, dir_ + "/f.wav"}).exit_code, 0);
    ASSERT_EQ(vqpdec({"--scale", scale, "--raw", song_, dir_ + "/i.raw"}).exit_code, 0);
    const std::vector<uint8_t> wav = test::read_file(dir_ + "/f.wav");
    // The header is 14 bytes longer than the 44 of 16-bit output: 2 for the extension size in the
    // format chunk, 12 for the fact chunk. With 22888 pairs the file has 58 + 183104 = 183162
    // bytes.
    ASSERT_EQ(wav.size(), 58 + 8u * kPairs);
    EXPECT_EQ(wav[20] | wav[21] << 8, 3);  // IEEE float
    EXPECT_EQ(wav[34] | wav[35] << 8, 32);
    EXPECT_EQ(le32(wav, 46), kPairs);  // fact: sample frames
    EXPECT_EQ(le32(wav, 54), 8 * kPairs);
    const std::vector<float> f = floats_of(wav, 58, false);
    const std::vector<uint8_t> raw = test::read_file(dir_ + "/i.raw");
    ASSERT_EQ(raw.size(), 2 * f.size());
    float peak = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const auto s = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
      peak = std::max(peak, std::fabs(f[i]));
      // A float of 1.5 becomes 49152 here, so its integer must be 32767; -1.5 must give -32768.
      const float scaled = f[i] * 32768.0f;
      // Below full scale the integers are the floats rounded; beyond it they stopped there.
      if (std::fabs(scaled) < 32767.0f)
        ASSERT_LE(std::fabs(scaled - s), 1.0f) << i;
      else
        ASSERT_EQ(std::abs(int(s)), scaled > 0 ? 32767 : 32768) << i;
    }
    // The lower bound at scale 1 matters too: silence in both files would pass every comparison
    // above.
    if (std::string(scale) == "4")
      EXPECT_GT(peak, 1.5f) << "overs kept";
    else
      EXPECT_GT(peak, 0.05f);
  }
}

TEST_F(VqpdecFloat, HeaderlessFloatsInEitherByteOrderAndAiffRefused) {
  ASSERT_EQ(vqpdec({"--float", "--raw-le", song_, dir_ + "/le.f32"}).exit_code, 0);
  ASSERT_EQ(vqpdec({"--float", "--raw-be", song_, dir_ + "/be.f32"}).exit_code, 0);
  const auto le = floats_of(test::read_file(dir_ + "/le.f32"), 0, false);
  const auto be = floats_of(test::read_file(dir_ + "/be.f32"), 0, true);
  ASSERT_EQ(le.size(), 2u * kPairs);
  EXPECT_EQ(le, be);
  // Standard output: the same floats behind the provisional header.
  const test::RunResult piped = vqpdec({"--float", song_, "-"});
  ASSERT_EQ(piped.exit_code, 0);
  ASSERT_EQ(piped.out.size(), 58 + 8u * kPairs);
  const std::vector<uint8_t> out(piped.out.begin(), piped.out.end());
  // The size field holds a placeholder here, so the length check above relies on the byte count
  // instead.
  EXPECT_EQ(le32(out, 54), 0xFFFFFF00u);
  EXPECT_EQ(floats_of(out, 58, false), le);

  const test::RunResult aiff =
      test::run({test::program("vqpdec"), "--float", "--aiff", song_, dir_ + "/f.aiff"});
  EXPECT_EQ(aiff.exit_code, 1);
  EXPECT_NE(aiff.err.find("vqpdec: --float writes WAVE or RAW files, not AIFF"), std::string::npos)
      << aiff.err;
  EXPECT_FALSE(test::file_exists(dir_ + "/f.aiff"));
}

}  // namespace
}  // namespace varq

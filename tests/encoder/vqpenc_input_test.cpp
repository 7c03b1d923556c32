// vqpenc's inputs end to end: WAVE layouts, rates other than the coded ones, many channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

using varq::test::file_exists;
using varq::test::have_tool;
using varq::test::program;
using varq::test::read_file;
using varq::test::run;
using varq::test::run_shell;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

RunResult vqpenc(const std::vector<std::string>& args) {
  return varq::test::run_program("vqpenc", args, {});
}

struct Decoded {
  uint32_t rate = 0;
  std::vector<int16_t> samples;  // interleaved stereo
};

// The rate and samples of a 16-bit WAVE file, found by its chunks.
Decoded wave_contents(const std::vector<uint8_t>& w) {
  auto le32 = [&](size_t i) {
    return uint32_t(w[i]) | uint32_t(w[i + 1]) << 8 | uint32_t(w[i + 2]) << 16 |
           uint32_t(w[i + 3]) << 24;
  };
  Decoded d;
  for (size_t i = 12; i + 8 <= w.size();) {
    const uint32_t length = le32(i + 4);
    if (std::memcmp(w.data() + i, "fmt ", 4) == 0) d.rate = le32(i + 12);
    if (std::memcmp(w.data() + i, "data", 4) == 0) {
      d.samples.resize(std::min<size_t>(length, w.size() - i - 8) / 2);
      std::memcpy(d.samples.data(), w.data() + i + 8, d.samples.size() * 2);
      break;
    }
    i += 8 + length + (length & 1);
  }
  return d;
}

Decoded encode_and_decode(const std::string& input, const std::string& stem) {
  const RunResult e = vqpenc({"--silent", "--overwrite", input, stem + ".vrq"});
  EXPECT_EQ(e.exit_code, 0) << e.err;
  std::remove((stem + ".dec.wav").c_str());  // vqpdec keeps existing files
  const RunResult d = run({program("vqpdec"), "--silent", stem + ".vrq", stem + ".dec.wav"});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  return wave_contents(read_file(stem + ".dec.wav"));
}

double rms_db(const std::vector<int16_t>& s, int channel) {
  double sum = 0;
  for (size_t i = size_t(channel); i < s.size(); i += 2) sum += double(s[i]) * s[i];
  return 10 * std::log10(sum / double(std::max<size_t>(s.size() / 2, 1)) + 1e-9);
}

// Signal over difference against a reference of the same length, both channels.
double snr_db(const std::vector<int16_t>& got, const std::vector<int16_t>& ref) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(got.size(), ref.size()); ++i) {
    signal += double(ref[i]) * ref[i];
    noise += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
  }
  return 10 * std::log10(signal / (noise + 1e-9));
}

// A stereo file of `n` samples: a chord on the left, a lower one on the right.
std::vector<uint8_t> chord(uint32_t rate, size_t n) {
  std::vector<int16_t> s(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    s[2 * i] = int16_t(6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1320 * t));
    s[2 * i + 1] =
        int16_t(7000 * std::sin(2 * M_PI * 330 * t) + 2000 * std::sin(2 * M_PI * 2500 * t));
  }
  return varq::test::make_wave(s, rate);
}

// Other rates go to 44.1 kHz (its family) or 48 kHz with the exact gapless length,
// round(samples x new / old), and keep their level.
TEST(VqpencInput, OtherRatesAreResampledToTheExactLength) {
  struct Case {
    uint32_t rate;
    size_t samples;
    uint32_t coded;
    size_t expected;
  };
  const Case cases[] = {
      {96000, 100001, 48000, 50001}, {22050, 33333, 44100, 66666}, {88200, 88201, 44100, 44101},
      {8000, 7001, 48000, 42006},    {11025, 5000, 44100, 20000},  {16000, 1, 48000, 3},
      {192000, 19201, 48000, 4800},  {44100, 4410, 44100, 4410},
  };
  const std::string dir = scratch_dir("vqpenc_rates");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    write_file(dir + "/in.wav", chord(c.rate, c.samples));
    const RunResult e = vqpenc({"--overwrite", dir + "/in.wav", dir + "/in.vrq"});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    EXPECT_EQ(e.err.find("incorrect header"), std::string::npos) << e.err;
    if (c.coded != c.rate) {
      EXPECT_NE(e.err.find("resampled to " + std::to_string(c.coded / 1000)), std::string::npos);
    }
    const Decoded d = encode_and_decode(dir + "/in.wav", dir + "/in");
    EXPECT_EQ(d.rate, c.coded);
    EXPECT_EQ(d.samples.size(), 2 * c.expected);
    if (c.samples > 10000) {
      const Decoded source = wave_contents(chord(c.rate, c.samples));
      EXPECT_NEAR(rms_db(d.samples, 0), rms_db(source.samples, 0), 0.3);
      EXPECT_NEAR(rms_db(d.samples, 1), rms_db(source.samples, 1), 0.3);
    }
  }
}

// A resampled input through a pipe, whose length the header does not tell, ends at the same
// exact length.
TEST(VqpencInput, ResampledPipeInputEndsAtTheExactLength) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox not installed";
  const std::string dir = scratch_dir("vqpenc_rate_pipe");
  write_file(dir + "/in.wav", chord(96000, 96001));
  const RunResult e = run_shell("sox '" + dir + "/in.wav' -t wav - | " + program("vqpenc") +
                                " --silent - '" + dir + "/out.vrq'");
  ASSERT_EQ(e.exit_code, 0) << e.err;
  ASSERT_EQ(run({program("vqpdec"), "--silent", dir + "/out.vrq", dir + "/out.wav"}).exit_code, 0);
  EXPECT_EQ(wave_contents(read_file(dir + "/out.wav")).samples.size(), 2u * 48001);
}

// 16-bit, 24-bit and float 5.1 files against sox's mix of the same file with the same weights.
TEST(VqpencInput, SixChannelsMixLikeTheReference) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox not installed";
  const std::string dir = scratch_dir("vqpenc_downmix");
  const std::string src = dir + "/src.wav";
  ASSERT_EQ(run_shell("sox -n -r 44100 -c 6 -b 16 '" + src +
                      "' synth 1 sine 440 sine 550 sine 660 sine 50 sine 880 sine 990 vol 0.25")
                .exit_code,
            0);
  ASSERT_EQ(run_shell("sox '" + src + "' -b 16 '" + dir +
                      "/ref.wav' remix 1,3v0.70710678,5v0.70710678 2,3v0.70710678,6v0.70710678")
                .exit_code,
            0);
  const Decoded ref = wave_contents(read_file(dir + "/ref.wav"));
  ASSERT_EQ(ref.samples.size(), 2u * 44100);
  for (const char* format : {"-b 16", "-b 24", "-e floating-point"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(run_shell("sox '" + src + "' " + format + " '" + dir + "/in.wav'").exit_code, 0);
    const Decoded d = encode_and_decode(dir + "/in.wav", dir + "/in");
    ASSERT_EQ(d.samples.size(), ref.samples.size());
    EXPECT_NEAR(rms_db(d.samples, 0), rms_db(ref.samples, 0), 0.1);
    EXPECT_NEAR(rms_db(d.samples, 1), rms_db(ref.samples, 1), 0.1);
    EXPECT_GT(snr_db(d.samples, ref.samples), 20);
  }
}

// The chunk lengths are followed, through a pipe as well; a block alignment that does not fit
// the channels and width is refused, leaving nothing.
TEST(VqpencInput, ChunkWalkAndBlockAlignment) {
  const std::string dir = scratch_dir("vqpenc_chunks");
  std::string info = "INFO" + std::string("ICMT\x1A\0\0\0", 8) + "metadata from the recorder";
  info = "LIST" + std::string(1, char(info.size())) + std::string(3, '\0') + info;
  std::vector<uint8_t> file = chord(44100, 20000);
  file.insert(file.begin() + 36, info.begin(), info.end());
  write_file(dir + "/list.wav", file);
  const Decoded plain = encode_and_decode(dir + "/list.wav", dir + "/list");
  EXPECT_EQ(plain.samples.size(), 2u * 20000);
  const RunResult piped = run_shell("cat '" + dir + "/list.wav' | " + program("vqpenc") +
                                    " --silent - '" + dir + "/piped.vrq'");
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  ASSERT_EQ(run({program("vqpdec"), "--silent", dir + "/piped.vrq", dir + "/piped.wav"}).exit_code,
            0);
  EXPECT_EQ(wave_contents(read_file(dir + "/piped.wav")).samples, plain.samples);
  const Decoded source = wave_contents(chord(44100, 20000));
  EXPECT_NEAR(rms_db(plain.samples, 0), rms_db(source.samples, 0), 0.2);  // not swapped
  EXPECT_NEAR(rms_db(plain.samples, 1), rms_db(source.samples, 1), 0.2);

  std::vector<uint8_t> bad = chord(44100, 2000);
  bad[32] = 8;
  write_file(dir + "/align.wav", bad);
  const RunResult r = vqpenc({"--overwrite", dir + "/align.wav", dir + "/align.vrq"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Block alignment of 8 bytes does not match 2 channel(s) of 2 bytes"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir + "/align.vrq"));
}

}  // namespace
}  // namespace varq::enc

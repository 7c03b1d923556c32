// Damaged streams, broken WAVE headers and odd command lines, as users meet them: each gets its
// message and exit code, nothing crashes or hangs, and the inputs after a bad one still decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"

namespace varq::qa {
namespace {

using varq::test::file_exists;
using varq::test::program;
using varq::test::read_file;
using varq::test::run;
using varq::test::run_shell;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

// Sample frames per channel in the good stream, about 0.18 s at wave()'s default 44100 Hz. The
// first test also uses it as the least number of stereo pairs that must come out behind a damaged
// input.
constexpr uint64_t kFrames = 8000;

// A good stream of kFrames samples in `dir`, with tags at its end.
std::vector<uint8_t> good_stream(const std::string& dir) {
  write_file(dir + "/good.wav", wave(kFrames));
  const RunResult r = run({program("vqpenc"), "--silent", "--artist", "Someone", "--title",
                           "Something", dir + "/good.wav", dir + "/good.vrq"});
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used in
  // a function that returns a vector. Callers that rely on the content must check the size
  // themselves.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(dir + "/good.vrq");
}

// Small fixed-seed generator, so that every run damages the same bytes.
uint32_t next(uint32_t& state) {
  // A linear congruential step that wraps modulo 2^32. The low eight bits are dropped because the
  // low bits of such a generator repeat after short periods, and callers reduce the result with a
  // modulo. The caller owns the state, so one seed yields one fixed sequence.
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

TEST(QaDamage, DamagedStreamIsReportedAndTheNextOneDecodes) {
  const std::string dir = scratch_dir("qa_damage");
  const std::vector<uint8_t> good = good_stream(dir);
  // The cuts below need this: a stream shorter than 100 bytes would put an iterator past the end,
  // and one shorter than 40 would make good.size() - 40 wrap around.
  ASSERT_GT(good.size(), 1000u);
  std::vector<std::vector<uint8_t>> damaged;
  // Nine prefixes, from an empty file up to one byte short of the whole stream. They take indexes
  // 0 to 8 in damaged, and the flipped streams follow from 9 to 20, so the order matters for the
  // exit code chosen by k < cuts.
  for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(24), size_t(30), size_t(100),
                     good.size() / 2, good.size() - 40, good.size() - 1})
    damaged.emplace_back(good.begin(), good.begin() + long(cut));
  const size_t cuts = damaged.size() - 2;  // the last two cuts may only shorten the tags
  uint32_t seed = 7;
  // Twelve mutants share one running seed, so adding or removing a mutant changes the bytes hit in
  // all later ones.
  for (int k = 0; k < 12; ++k) {
    std::vector<uint8_t> b = good;
    const size_t limit = k < 4 ? 28 : b.size();  // the header first, then anywhere
    // One to three flips by k % 3, all on the same bit: k = 5 makes three flips of bit 5. Two
    // flips on the same byte cancel out, which is one more reason why exit code 0 is accepted for
    // these mutants.
    for (int flips = 0; flips < 1 + k % 3; ++flips) b[next(seed) % limit] ^= uint8_t(1 << (k % 8));
    damaged.push_back(b);
  }
  // When its limit runs out, timeout exits with 124, which matches neither of the accepted codes.
  // The file names are reused in each round, hence --overwrite for out.wav.
  for (size_t k = 0; k < damaged.size(); ++k) {
    write_file(dir + "/bad.vrq", damaged[k]);
    // A time limit turns a hang into a failure instead of a stalled suite.
    const RunResult r = run_shell("timeout 60 " + program("vqpdec") + " --silent --overwrite " + dir +
                                  "/bad.vrq " + dir + "/good.vrq " + dir + "/out.wav");
    // A cut stream always fails; a flipped bit may leave a stream that decodes to its end.
    if (k < cuts)
      ASSERT_EQ(r.exit_code, 2) << "mutant " << k << "\n" << r.err;
    else
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 2) << "mutant " << k << "\n" << r.err;
    // Both inputs are decoded into the one out.wav, so frames saved from the damaged stream can
    // add to the count. That is why the check is a lower bound and not an equality.
    const size_t pairs = decoded_pairs(read_file(dir + "/out.wav")).size() / 2;
    EXPECT_GE(pairs, kFrames) << "mutant " << k;  // the good stream behind it is complete
  }
}

TEST(QaDamage, TruncatedStreamNamesTheFrame) {
  const std::string dir = scratch_dir("qa_truncated");
  const std::vector<uint8_t> good = good_stream(dir);
  write_file(dir + "/cut.vrq",
             std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
  // The samples go to /dev/null since only the message and the exit code count here. Unlike the
  // test above, this run does not pass --silent.
  const RunResult r = run({program("vqpdec"), dir + "/cut.vrq", "/dev/null"});
  EXPECT_EQ(r.exit_code, 2);
  // The expected text stops before the frame number, so a change in frame sizes or bit rate does
  // not break the test.
  EXPECT_NE(r.err.find("vqpdec: unexpected end of file after frame "), std::string::npos) << r.err;
}

// Overwrites bytes in place on its own copy, so the caller's file stays intact for the next case.
// Nothing is grown or checked: at + bytes.size() must not exceed w.size(). The size fields of the
// header keep their old values.
std::vector<uint8_t> with_bytes(std::vector<uint8_t> w, size_t at, std::vector<uint8_t> bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) w[at + k] = bytes[k];
  return w;
}

TEST(QaDamage, BrokenWaveHeadersLeaveNothingOnDisk) {
  const std::vector<uint8_t> w = wave(2000);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  // The offsets follow the header that wave() writes: format tag at 20, channels at 22, rate at
  // 24, bits at 34 and the data chunk at 36. Values are little-endian, so {0xF4, 0x01, 0, 0} is
  // 500 Hz, reported as 0.5 kHz. The "no data" case ends just before the data chunk.
  const Case cases[] = {
      {"empty", {}, " ERROR: Empty file or no data from coprocess!"},
      {"no riff", with_bytes(w, 0, {'R', 'I', 'F', 'X'}),
       " ERROR: 'RIFF' not found in WAVE header!"},
      {"no wave", with_bytes(w, 8, {'W', 'A', 'V', 'X'}),
       " ERROR: 'WAVE' not found in WAVE header!"},
      {"no fmt", with_bytes(w, 12, {'f', 'm', 't', 'x'}),
       " ERROR: 'fmt ' not found in WAVE header!"},
      {"adpcm", with_bytes(w, 20, {2, 0}), " ERROR: WAVE file has no linear PCM format!"},
      {"16-bit float", with_bytes(w, 20, {3, 0}), "16 bits per sample are not supported!"},
      {"no data", std::vector<uint8_t>(w.begin(), w.begin() + 36), "Invalid file header"},
      {"rate", with_bytes(w, 24, {0xF4, 0x01, 0, 0}), "Sampling frequency of 0.5 kHz is not"},
      {"bits", with_bytes(w, 34, {40, 0}), "40 bits per sample are not supported!"},
      {"no channels", with_bytes(w, 22, {0, 0}), "0 channels file, this is nonsense"},
      {"nine channels", with_bytes(w, 22, {9, 0}), "9 channel(s) file, not supported"},
  };
  const std::string dir = scratch_dir("qa_bad_wave");
  for (const Case& c : cases) {
    write_file(dir + "/in.wav", c.file);
    // Without an output name the stream would land beside the input as in.vrq, the file that must
    // be absent afterwards.
    const RunResult r = run({program("vqpenc"), dir + "/in.wav"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(file_exists(dir + "/in.vrq")) << c.name;
  }
}

TEST(QaDamage, ShortDataIsEncodedAsFarAsItGoes) {
  const std::string dir = scratch_dir("qa_short_data");
  std::vector<uint8_t> w = wave(5000);
  // Keeps the header and 3000 frames of 4 bytes, 12044 bytes in all, while the data size field
  // still says 20000.
  w.resize(44 + 4 * 3000);  // the header still announces 5000
  write_file(dir + "/in.wav", w);
  const RunResult r = run({program("vqpenc"), dir + "/in.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The durations are 5000 / 44100 = 0.113 s and 3000 / 44100 = 0.068 s.
  EXPECT_NE(r.err.find("WAVE file has incorrect header: header: 0.113 s, contents: 0.068 s"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(run({program("vqpdec"), "--silent", dir + "/in.vrq", dir + "/out.wav"}).exit_code, 0);
  EXPECT_EQ(decoded_pairs(read_file(dir + "/out.wav")).size(), 2u * 3000);
}

TEST(QaDamage, OddArgumentsGetTheirMessageAndExitCode) {
  const std::string dir = scratch_dir("qa_odd_args");
  write_file(dir + "/in.wav", wave(3000));
  // This run creates in.vrq, which the overwrite cases need to find in place and the vqpdec and
  // levelscan cases read.
  ASSERT_EQ(run({program("vqpenc"), "--silent", dir + "/in.wav"}).exit_code, 0);
  const std::string in = dir + "/in.wav", vrq = dir + "/in.vrq", out = dir + "/out.wav";
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    const char* message;
  };
  // The cases run in order on shared files: the vqpenc case with --overwrite writes in.vrq anew,
  // and the decoder cases after it read that stream. An empty message is found in any output, so
  // those cases check the exit code alone.
  const Case cases[] = {
      {{"vqpenc", "--quality", in}, 1, "Missing argument for option '--quality'"},
      {{"vqpenc", "--kbd", "1", in}, 1, "kbd: missing two arguments"},
      {{"vqpenc", "--bogus", in}, 1, "*** Abort ***"},  // no answer on standard input
      {{"vqpenc", in}, 1, "*** Canceled overwrite ***"},
      {{"vqpenc", "--neveroverwrite", in}, 1, "already exists"},
      {{"vqpenc", dir + "/in.mp3"}, 1, "Unable to read or decode"},
      {{"vqpenc", "--overwrite", "--quality", "1e300", "--scale", "1e30", "--ans", "99999999999",
        "--displayupdatetime", "-2147483648", "--fade", "1e308", in},
       0,
       "Duration of fade in + out exceeds file length!"},
      {{"vqpdec", vrq, "--start", out}, 1, "vqpdec: --start x?"},
      {{"vqpdec", dir + "/missing.vrq", out}, 1, "vqpdec: Can't open input file"},
      {{"vqpdec", vrq, dir + "/no/such/dir/out.wav"}, 3, "vqpdec: Can't create output file"},
      {{"vqpdec", "--overwrite", "--start", "1e300", "--dur", "-1e300", "--scale", "1e30", vrq, out}, 0, ""},
      {{"vqpdec", "--overwrite", "--gain", "99999999999", "--prev", vrq, out}, 0, ""},
      {{"levelscan", "--95", "--smart", "--auto"}, 1, "usage: LevelScan level"},
      {{"levelscan", "1.2.3", vrq}, 1, "level: '1.2.3' is not a number"},
      {{"levelscan", "400", vrq}, 2, "level can only be in the range"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.argv;
    // The table holds bare program names; the copy of argv lets them be replaced by the path of
    // the built program.
    argv[0] = program(argv[0]);
    const RunResult r = run(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.argv[1] << "\n" << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.argv[1] << "\n" << r.err;
  }
}

}  // namespace
}  // namespace varq::qa

// The vqpdec program end to end: texts, exit codes, option words, output choices and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "decode_helpers.h"
#include "support/test_support.h"

namespace varq {
namespace {

using test::run;
using test::RunResult;

const char* kBanner = "\r\x1b[1m\rVRQ Decoder  SV7  1.15v  3DNow/SSE\r\n\x1b[0m\r     \r";

// Reads without a bounds check, so the vector must hold at least at + 4 bytes. The top byte is
// widened before its shift because a value of 128 or more would reach the sign bit of an int.
// Bytes 44 AC 00 00 give 44100.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Gives each test a scratch directory named after it, holding a fresh song.vrq, and runs the real
// program there. Tests can therefore change or add files without disturbing one another.
class VqpdecCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = dir_ + "/song.vrq";
    test::write_file(song_, test::busy_stream(50, 1000, true));  // 49 * 1152 + 1000 pairs
  }
  // The argument list is taken by value because the program's path is put in front of it; `in`
  // becomes the program's standard input.
  RunResult vqpdec(std::vector<std::string> args, const std::string& in = {}) {
    args.insert(args.begin(), test::program("vqpdec"));
    return run(args, in);
  }
  // 57448 pairs, or 229792 bytes of 16-bit stereo, about 1.3 seconds at 44.1 kHz. The --start 1
  // and --dur 0.5 cases below rely on the song being longer than one second.
  static constexpr uint32_t kSongPairs = 49 * 1152 + 1000;
  std::string dir_, song_;
};

TEST_F(VqpdecCli, BannerAndHelp) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"-?"}, {"--help"}}) {
    // Asking for help ends with code 1, the same as giving no arguments, and the text goes to
    // standard error so that standard output stays free for samples.
    const RunResult r = vqpdec(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty());
    ASSERT_TRUE(r.err.starts_with(std::string(kBanner) +
                                  "\r\n\x1b[1m\rusage:\r\n\x1b[0m\r"
                                  "  vqpdec [--options] <Input_File> <Output_File>\r\n"))
        << r.err;
    for (const char* line :
         {"\x1b[0m\r  --start x   start decoding at x sec (x>0) or at |x|% of the file (x<0)\r\n",
          "\r\n  --dur x     decode a sequence of x sec duration (dflt: 100%)\r\n",
          "\r\n  --random    random play order (don't use options after this one)\r\n"
          "\r\n\x1b[1m\rspecial files:\r\n\x1b[0m\r"
          "  -           standard input or standard output\r\n",
          "\r\n              protocol can be ftp, http, rtp. servername can be DNS, IP4 or "
          "IP6\r\n"})
      EXPECT_NE(r.err.find(line), std::string::npos) << line;
    EXPECT_TRUE(r.err.ends_with("For further information see the file \"MANUAL.TXT\".\r\n"));
  }
  const RunResult quiet = vqpdec({"--silent", song_, "/dev/null"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(VqpdecCli, ExitCodesAndTheirMessages) {
  // The name has 244 characters, and 248 once \".wav\" is added for the output directory. That
  // still fits the usual 255-character limit for a file name, so the failure expected below comes
  // from the program's own path buffer.
  const std::string long_name = dir_ + "/" + std::string(240, 'n') + ".vrq";
  test::write_file(long_name, test::read_file(song_));
  std::filesystem::create_directory(dir_ + "/out");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // The option cases give no number after the word. The message names the full option, which shows
  // how a word was resolved: --skip reports as --start and --du as --duration. Code 1 covers usage
  // errors and an input that can't be opened, 3 an output that can't be created, 4 a name that is
  // too long.
  const Case cases[] = {
      {{song_, dir_ + "/a.wav"}, 0, "         to file '"},
      {{"--start", dir_ + "/a.wav"}, 1, "\nvqpdec: --start x?\n\n"},
      {{"--skip", dir_ + "/a.wav"}, 1, "\nvqpdec: --start x?\n\n"},
      {{"--du", dir_ + "/a.wav"}, 1, "\nvqpdec: --duration x?\n\n"},
      {{"--sc", dir_ + "/a.wav"}, 1, "\nvqpdec: --scale x?\n\n"},
      {{"--g", dir_ + "/a.wav"}, 1, "\nvqpdec: --gain x?\n\n"},
      {{dir_ + "/missing.vrq", dir_ + "/a.wav"}, 1, "\nvqpdec: Can't open input file '"},
      {{song_, dir_ + "/no/such/dir/a.wav"}, 3, "\nvqpdec: Can't create output file '"},
      {{long_name, dir_ + "/out"},
       4,
       "vqpdec:\tTarget buffer for new file name too short,\n\tincrease PATHLEN_MAX and "
       "recompile\n"},
      {{"--rawx", dir_ + "/a.wav"}, 1, "\nvqpdec: unknown option '--rawx'\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = vqpdec(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << "\n" << r.err;
  }
}

TEST_F(VqpdecCli, OptionWordsAndPrefixes) {
  struct Case {
    std::vector<std::string> options;
    uint64_t bytes;         // raw output size
    const char* must_show;  // text that must appear on standard error ("" for none)
    const char* must_not_show;
  };
  const uint64_t all = uint64_t{kSongPairs} * 4;
  // Sizes show which options took effect. Skipping one second removes 44100 * 4 = 176400 bytes and
  // leaves 53392, while --dur 0.5 keeps 88200. A WAVE header adds 44 bytes and an AIFF header 54.
  // Of two format options the later one wins, so --wav followed by --raw-be writes no header.
  const Case cases[] = {
      {{"--raw"}, all, "", "ClipDamp"},
      {{"--raw", "--st", "1"}, all - 44100 * 4, "", ""},
      {{"--raw", "--sta", "1"}, all - 44100 * 4, "", ""},
      {{"--raw", "--skip", "1"}, all - 44100 * 4, "", ""},
      {{"--raw", "--dur", "0.5"}, 22050 * 4, "", ""},
      {{"--raw", "--p"}, all, ", ClipDamp 1 ???", ""},
      {{"--raw", "--clip"}, all, ", ClipDamp", ""},
      {{"--raw", "--p", "--noc"}, all, "", "ClipDamp"},
      {{"--raw-le"}, all, "", ""},
      {{"--wav", "--raw-be"}, all, "", ""},
      {{"--aiff", "--raw"}, all, "", ""},
      {{"--a"}, all + 54, "", ""},
      {{"--w"}, all + 44, "", ""},
      {{"--wave"}, all + 44, "", ""},
      {{"--raw", "--prev"}, all, ", ClipDamp", ""},
      {{"--raw", "--quiet"}, all, "", "decoding of"},
      {{"--raw", "--ran"}, all, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // The cases share one output name, so from the second case on the file already exists.
    args.insert(args.begin(), "--overwrite");
    args.push_back(song_);
    args.push_back(dir_ + "/o.pcm");
    const RunResult r = vqpdec(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::read_file(dir_ + "/o.pcm").size(), c.bytes) << c.options.back();
    if (*c.must_show) {
      EXPECT_NE(r.err.find(c.must_show), std::string::npos) << r.err;
    }
    // A search for an empty text succeeds at position 0, so without this guard the cases that
    // forbid nothing would fail.
    if (*c.must_not_show) {
      EXPECT_EQ(r.err.find(c.must_not_show), std::string::npos) << r.err;
    }
  }
  // Words that only begin like an option select nothing and touch no file.
  for (const char* word : {"--album", "--crossfade", "--gapless", "--prevent", "--wavy", "--s",
                           "--raw-", "--quietly", "--floats"}) {
    // A bare --s could begin --start, --skip, --scale or --silent, so it must be refused and not
    // settled by whichever comes first.
    const RunResult r = vqpdec({word, song_, dir_ + "/unknown.wav"});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_NE(r.err.find(std::string("vqpdec: unknown option '") + word + "'"), std::string::npos)
        << r.err;
    EXPECT_FALSE(test::file_exists(dir_ + "/unknown.wav")) << word;
  }
  const auto le = vqpdec({"--raw-le", song_, dir_ + "/le.pcm"});
  const auto be = vqpdec({"--raw-be", song_, dir_ + "/be.pcm"});
  auto a = test::read_file(dir_ + "/le.pcm"), b = test::read_file(dir_ + "/be.pcm");
  ASSERT_EQ(a.size(), b.size());
  // Swapping the two bytes of each sample turns the little-endian file into the big-endian one, so
  // the two may differ in byte order alone.
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) std::swap(a[i], a[i + 1]);
  EXPECT_EQ(a, b);
}

TEST_F(VqpdecCli, OutputChoiceFromTheLastArgument) {
  const std::string second = dir_ + "/second.vrq";
  test::write_file(second, test::busy_stream(3, 10, true, 4));
  // A stream as the last argument is decoded too, both to standard output.
  RunResult r = vqpdec({song_, second});
  EXPECT_EQ(r.exit_code, 0);
  // One header serves both streams: 57448 + 2314 pairs at 4 bytes, plus 44, make 239092 bytes.
  EXPECT_EQ(r.out.size(), 44 + 4 * (kSongPairs + 2 * 1152 + 10));
  EXPECT_NE(r.err.find("         to <stdout>\n"), std::string::npos);

  r = vqpdec({"--raw", song_, "-"});
  EXPECT_EQ(r.out.size(), 4 * kSongPairs);
  r = vqpdec({"--raw", "-", "-"},
             std::string(reinterpret_cast<const char*>(test::read_file(song_).data()),
                         test::read_file(song_).size()));
  EXPECT_EQ(r.out.size(), 4 * kSongPairs);
  EXPECT_NE(r.err.find("\ndecoding of <stdin>\n"), std::string::npos);

  r = vqpdec({song_, "/dev/null"});
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("         to device /dev/null (Null Device)\n"), std::string::npos);

  r = vqpdec({"--random", song_, second, song_, "/dev/null"});  // shuffled, none lost
  EXPECT_EQ(r.exit_code, 0);
  std::size_t decoded = 0;
  // Moving one character past each hit lets the search find the next one. The shuffled order is
  // unknown, so the messages are counted and not compared in sequence.
  for (std::size_t at = 0; (at = r.err.find("decoding of file", at)) != std::string::npos; ++at)
    ++decoded;
  EXPECT_EQ(decoded, 3u);
  EXPECT_NE(r.err.find("second.vrq'"), std::string::npos);

  std::filesystem::create_directory(dir_ + "/d");
  // With a directory as the last argument each input gets a file of its own, named after the input
  // with .wav added, and each header counts only its own stream.
  r = vqpdec({song_, second, dir_ + "/d"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto f1 = test::read_file(dir_ + "/d/song.vrq.wav");
  const auto f2 = test::read_file(dir_ + "/d/second.vrq.wav");
  ASSERT_EQ(f1.size(), 44 + 4 * kSongPairs);
  EXPECT_EQ(le32(f1, 40), 4 * kSongPairs);
  EXPECT_EQ(le32(f2, 40), 4u * (2 * 1152 + 10));
}

TEST_F(VqpdecCli, WaveAndAiffHeadersOnFilesAndPipes) {
  RunResult r = vqpdec({song_, dir_ + "/o.wav"});
  const auto wav = test::read_file(dir_ + "/o.wav");
  ASSERT_EQ(wav.size(), 44 + 4 * kSongPairs);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  // The RIFF size leaves out its own first 8 bytes: 44 + data - 8 = data + 36. By the same rule
  // the AIFF form size below is 54 + data - 8 = data + 46.
  EXPECT_EQ(le32(wav, 4), 4 * kSongPairs + 36);
  EXPECT_EQ(le32(wav, 24), 44100u);
  EXPECT_EQ(le32(wav, 28), 176400u);
  EXPECT_EQ(le32(wav, 40), 4 * kSongPairs);

  r = vqpdec({"--aiff", song_, dir_ + "/o.aiff"});
  const auto aiff = test::read_file(dir_ + "/o.aiff");
  ASSERT_EQ(aiff.size(), 54 + 4 * kSongPairs);
  EXPECT_EQ(std::string(aiff.begin(), aiff.begin() + 4), "FORM");
  EXPECT_EQ(be32(aiff, 4), 4 * kSongPairs + 46);
  EXPECT_EQ(be32(aiff, 22), kSongPairs);
  // The sound chunk's size includes 8 bytes of offset and block size fields ahead of the samples.
  EXPECT_EQ(be32(aiff, 42), 4 * kSongPairs + 8);

  r = vqpdec({song_, "-"});  // a pipe: the provisional sizes stay
  ASSERT_GE(r.out.size(), 44u);
  const std::vector<uint8_t> piped(r.out.begin(), r.out.begin() + 44);
  // The header goes out before the length is known, and a pipe can't be rewound to correct it as a
  // file can.
  EXPECT_EQ(le32(piped, 4), 0xFFFFFF00u);
  EXPECT_EQ(le32(piped, 40), 0xFFFFFF00u);

  // Comes after the byte checks, so those still run where the tool is absent; only the second
  // opinion from soxi is skipped.
  if (!test::have_tool("soxi")) GTEST_SKIP() << "soxi not installed";
  for (const char* name : {"/o.wav", "/o.aiff"}) {
    std::string seen;
    for (const char* flag : {"-r", "-c", "-s"})
      seen += test::run_shell(std::string("soxi ") + flag + " " + dir_ + name).out;
    EXPECT_EQ(seen, "44100\n2\n" + std::to_string(kSongPairs) + "\n") << name;
  }
}

TEST_F(VqpdecCli, TwoStreamsIntoOneFileCountBoth) {
  const std::string second = dir_ + "/second.vrq";
  test::write_file(second, test::busy_stream(3, 10, true, 4));
  const RunResult r = vqpdec({song_, second, dir_ + "/both.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto wav = test::read_file(dir_ + "/both.wav");
  const uint32_t pairs = kSongPairs + 2 * 1152 + 10;
  ASSERT_EQ(wav.size(), 44 + 4u * pairs);
  // The data size has to be the total of both streams, 4 * 59762 = 239048. A header finished after
  // the first stream alone would hold 229792.
  EXPECT_EQ(le32(wav, 40), 4 * pairs);
  EXPECT_EQ(le32(wav, 24), 44100u);
}

// A stream of another rate would play at the wrong speed under the header already written.
TEST_F(VqpdecCli, StreamOfAnotherRateIsNotAppended) {
  std::mt19937 rng(8);
  test::StreamBuilder sb(test::plain_header(48000));
  for (int i = 0; i < 4; ++i) sb.add_frame(test::busy_frame(rng));
  const std::string fast = dir_ + "/fast.vrq";
  test::write_file(fast, sb.finish(100));
  // The 48 kHz stream stands between two good ones to show that decoding goes on after a refusal.
  // The file then holds the song twice, hence 8 bytes per pair, and the exit code still reports
  // the stream left out.
  RunResult r = vqpdec({song_, fast, song_, dir_ + "/both.wav"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(
      r.err.find("fast.vrq' not decoded: 48 kHz, while '" + dir_ + "/both.wav' holds 44.1 kHz"),
      std::string::npos)
      << r.err;
  const auto wav = test::read_file(dir_ + "/both.wav");
  ASSERT_EQ(wav.size(), 44 + 8u * kSongPairs);
  EXPECT_EQ(le32(wav, 24), 44100u);
  // The same on standard output; alone, the 48 kHz stream gets its own rate.
  r = vqpdec({"--raw", song_, fast, "-"});
  // Raw output has no header to state a rate, yet the first stream's rate binds the later ones
  // here too.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out.size(), 4u * kSongPairs);
  r = vqpdec({fast, dir_ + "/fast.wav"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(le32(test::read_file(dir_ + "/fast.wav"), 24), 48000u);
}

TEST_F(VqpdecCli, NameDisplayGainAndOverdriveReport) {
  // Covers three display rules at once: the underscore is shown as a space, %41 becomes A, and %zz
  // stays as it is because it is not a hexadecimal code.
  const std::string odd = dir_ + "/my_song%41%zz.vrq";
  auto bytes = test::read_file(song_);
  bytes[14] = 0xA8;  // title gain -600 (0xFDA8), little-endian at bytes 14-15
  bytes[15] = 0xFD;
  test::write_file(odd, bytes);
  RunResult r = vqpdec({"--gain", "2", odd, "/dev/null"});
  EXPECT_NE(r.err.find("my songA%zz.vrq'\n"), std::string::npos) << r.err;
  // The gain is in hundredths of a decibel: -600 is -6 dB, and 10^(-6/20) = 0.5012. The 2 given to
  // --gain does not act as a factor, which would have shown about 1.0024.
  EXPECT_NE(r.err.find(", Gain 0.5012\n\n"), std::string::npos) << r.err;

  r = vqpdec({"--scale", "50", song_, "/dev/null"});
  EXPECT_NE(r.err.find(" Overdrives, maximum level "), std::string::npos) << r.err;
  // The text is matched only up to the decimal point, since the suggested scale depends on the
  // peak that was measured.
  EXPECT_NE(r.err.find(", rerun with --scale 0."), std::string::npos) << r.err;
}

// The real encoder's stream decodes to exactly the input's length and close to its samples.
TEST_F(VqpdecCli, RoundTripThroughTheEncoder) {
  std::vector<int16_t> pcm;
  // 126 frames of 1152 make 145152, so 378 pairs are left for the last frame. A decoder that wrote
  // only whole frames would miss the length check below.
  const int n = 145530;  // not a whole number of frames
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * 440 * i / 44100.0));
    pcm.push_back(s);
    // The right channel is the left one inverted at half level, so swapped or mixed-up channels
    // would show as a large error.
    pcm.push_back(static_cast<int16_t>(-s / 2));
  }
  test::write_file(dir_ + "/in.wav", test::make_wave(pcm));
  const RunResult enc =
      run({test::program("vqpenc"), "--silent", "--standard", dir_ + "/in.wav", dir_ + "/rt.vrq"});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  const RunResult dec = vqpdec({"--silent", "--raw", dir_ + "/rt.vrq", dir_ + "/rt.pcm"});
  ASSERT_EQ(dec.exit_code, 0);
  const auto raw = test::read_file(dir_ + "/rt.pcm");
  // pcm already counts both channels, so two bytes per entry give the full size. Padding or delay
  // left at either end would break the equality.
  ASSERT_EQ(raw.size(), pcm.size() * 2);
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // The low byte comes first, and the cast brings back the sign: bytes FF FF make 65535, which
    // becomes -1.
    const auto got = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    signal += double(pcm[i]) * pcm[i];
    error += double(got - pcm[i]) * (got - pcm[i]);
  }
  // Above 30 dB the error holds less than a thousandth of the signal's energy. At 440 Hz a shift
  // of a single sample would already drop the result to about 24 dB, so alignment is tested too.
  // The lower bound of 1.0 avoids dividing by zero on a perfect match.
  EXPECT_GT(10 * std::log10(signal / std::max(error, 1.0)), 30.0);
}

}  // namespace
}  // namespace varq

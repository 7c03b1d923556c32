// vqpdec and the files around it: the output is made only for a recognised stream, a mistyped
// command line touches nothing, late options leave the output's format alone, failed inputs give
// exit code 2, and decoded PCM never goes to a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/version.h"
#include "decode_helpers.h"
#include "decoder/options.h"
#include "support/test_support.h"

namespace varq {
namespace {

using test::file_exists;
using test::read_file;
using test::RunResult;

// The tests run the real vqpdec on small files in a scratch folder and judge it by exit code,
// messages and the bytes left behind. The fixture makes two good streams, a WAVE file, a stream
// cut in half and an empty file, and its helper builds a quoted shell line that starts in that
// folder. Exit code 1 stands for a refused command line, 2 for an input that failed, 3 for an
// output that could not be made. The terminal test starts the program itself, because it needs
// standard output on a pseudo-terminal.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
  // The top byte is made unsigned before the shift, since as an int a value of 0x80 or more would
  // run into the sign bit. Bytes 00 00 15 E8 give 5608.
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Single quotes keep the shell from touching the text; a quote inside closes the word, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'. An empty string becomes '', which still
// counts as an argument.
std::string sh_word(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class VqpdecOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = dir_ + "/song.vrq";
    test::write_file(song_, test::busy_stream(5, 1000, true));
    other_ = dir_ + "/other.vrq";
    test::write_file(other_, test::busy_stream(3, 100, true, 2));
    wave_ = dir_ + "/victim.wav";
    test::write_file(wave_, test::make_wave(std::vector<int16_t>(400, 7)));
    // Half the bytes keep the header and the first frames, so this input is recognised as a stream
    // but fails on the way.
    auto cut = read_file(song_);
    cut.resize(cut.size() / 2);
    cut_ = dir_ + "/cut.vrq";
    test::write_file(cut_, cut);
    empty_ = dir_ + "/empty.vrq";
    test::write_file(empty_, std::string());
  }
  // Runs in the scratch folder, so that a file named like an argument would show up there.
  RunResult vqpdec(const std::vector<std::string>& args, const std::string& redirect = "") {
    std::string line = "cd " + sh_word(dir_) + " && " + sh_word(test::program("vqpdec"));
    for (const std::string& a : args) line += " " + sh_word(a);
    // The redirection is added unquoted so that the shell acts on it; callers must quote a path
    // inside it themselves.
    return test::run_shell(line + redirect);
  }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified, so two listings can be compared only after sorting.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Five frames, the last holding 1000 pairs: 5608 in all. At 4 bytes a pair that is 22432 bytes
  // of samples.
  static constexpr uint32_t kSongPairs = 4 * 1152 + 1000;
  static constexpr uint32_t kOtherPairs = 2 * 1152 + 100;
  std::string dir_, song_, other_, wave_, cut_, empty_;
};

TEST_F(VqpdecOutputs, MistypedCommandLinesTouchNoFile) {
  const std::string keep = dir_ + "/keep.wav";
  test::write_file(keep, std::string("precious"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // Code 1 means the command line was refused; the WAVE input gets 2 because its line is well
  // formed. That case gives 2 and not 3 although keep.wav exists without --overwrite, so the input
  // has to be examined before the output is.
  const Case cases[] = {
      {{wave_}, 1, "usage:"},  // nothing left to decode once the output is taken
      {{dir_ + "/typo.vrq", keep}, 1, "Can't open input file '"},
      {{wave_, keep}, 2, "Input File is a Microsoft WAVE file"},
      {{"-v"}, 1, "\nvqpdec: unknown option '-v'\n"},
      {{song_, "--start"}, 1, "\nvqpdec: --start x?\n"},
      {{song_, "--start", "-5"}, 1, "\nvqpdec: no output named after '--start -5'\n"},
      {{song_, "--raw"}, 1, "\nvqpdec: no output named after the option '--raw'\n"},
      {{song_, "--rawx"}, 1, "\nvqpdec: unknown option '--rawx'\n"},
      {{"--start", "x", song_, keep}, 1, "\nvqpdec: --start: 'x' is not a number\n"},
      {{"--dur", "5s", song_, keep}, 1, "\nvqpdec: --dur: '5s' is not a number\n"},
      {{"--scale", "", song_, keep}, 1, "\nvqpdec: --scale: '' is not a number\n"},
      {{"--scale", "nan", song_, keep}, 1, "\nvqpdec: --scale: 'nan' is not a number\n"},
      {{"--gain", "2.5", song_, keep}, 1, "\nvqpdec: --gain: '2.5' is not a number\n"},
      {{song_, "--g", "two", keep}, 1, "\nvqpdec: --g: 'two' is not a number\n"},
      {{"--start", "1e", song_, keep}, 1, "\nvqpdec: --start: '1e' is not a number\n"},
  };
  // Taken after keep.wav is written, so the listing includes it and any new name, such as a file
  // called -v, shows as a difference.
  const std::vector<std::string> before = folder();
  for (const Case& c : cases) {
    const RunResult r = vqpdec(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0] << " " << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.back() << "\n" << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(folder(), before) << c.args.back();
    EXPECT_EQ(read_file(keep), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  }
}

TEST_F(VqpdecOutputs, NumbersThatParseKeepTheirMeaning) {
  struct Case {
    std::vector<std::string> options;
    uint64_t pairs;
  };
  // Positions count whole frames, not the shorter real length: five frames are 5760 pairs, so mid
  // skips 2880 and leaves 2728, and -10 keeps 576.
  const Case cases[] = {
      {{"--start", "mid"}, kSongPairs - 5 * 576},
      {{"--start", "0x0"}, kSongPairs},
      {{"--dur", "-10"}, 576},  // 10 % of five frames
      {{"--gain", "7"}, kSongPairs},
      {{"--gain", "-99999999999"}, kSongPairs},
      {{"--scale", "1e-3"}, kSongPairs},
      {{"--scale", "1e40"}, kSongPairs},  // beyond a float: the largest one
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), {"--overwrite", "--raw"});
    args.push_back(song_);
    args.push_back(dir_ + "/o.pcm");
    const RunResult r = vqpdec(args);
    EXPECT_EQ(r.exit_code, 0) << c.options[0] << " " << c.options[1] << "\n" << r.err;
    EXPECT_EQ(read_file(dir_ + "/o.pcm").size(), 4 * c.pairs) << c.options[1];
  }
}

TEST_F(VqpdecOutputs, VersionLine) {
  // The last case puts --version where an output name would stand; it must still be read as an
  // option and create no file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--silent", "--version"}, {song_, "--version"}}) {
    const RunResult r = vqpdec(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("vqpdec ") + varq::project_version() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(dir_ + "/--version"));
  }
  // The banner carries the version as text of its own, so this ties it to kVersion when either
  // changes.
  EXPECT_NE(std::string(dec::kBannerText).find(std::string(" ") + dec::kVersion + "v"),
            std::string::npos);
}

TEST_F(VqpdecOutputs, HelpNamesVersionExitCodesAndTheTerminalRule) {
  const RunResult r = vqpdec({"--help"});
  // Help goes to standard error with CR LF line ends. The leading line break in a pattern pins it
  // to the start of a line.
  for (const char* line :
       {"\r\n  --version   print the version and exit\r\n",
        "\r\n  PCM is never written to a terminal: name an output file or redirect the output.\r\n",
        "\x1b[1m\rexit codes:\r\n\x1b[0m\r",
        "\r\n  2  all inputs tried, but one was no stream or did not decode to its end\r\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
}

TEST_F(VqpdecOutputs, LateFormatOptionsLeaveTheOutputsFormat) {
  enum Kind { wave, aiff, raw };
  struct Case {
    std::vector<std::string> args;  // the output is appended, or the redirection when empty
    Kind kind;
    bool to_stdout;
  };
  const Case cases[] = {
      {{song_, "--aiff"}, wave, false},          {{song_, "--raw"}, wave, false},
      {{"--aiff", song_, "--wav"}, aiff, false}, {{"--raw", song_, "--aiff"}, raw, false},
      {{song_, "--aiff", "-"}, wave, true},      {{"--aiff", song_, "--raw", "-"}, aiff, true},
  };
  const std::string out = dir_ + "/out.wav";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--overwrite");
    if (!c.to_stdout) args.push_back(out);
    const RunResult r = vqpdec(args, c.to_stdout ? " > " + sh_word(out) : "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto f = read_file(out);
    const std::string what = c.args[0] + " " + c.args[1];
    if (c.kind == wave) {
      ASSERT_EQ(f.size(), 44 + 4 * kSongPairs) << what;
      EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF") << what;
      // This holds for the redirected case as well: standard output is then a regular file, and
      // its header must end up with the real size, 22432.
      EXPECT_EQ(le32(f, 40), 4 * kSongPairs) << what;
    } else if (c.kind == aiff) {
      ASSERT_EQ(f.size(), 54 + 4 * kSongPairs) << what;
      EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "FORM") << what;
      // AIFF is big-endian and counts sample frames here, not bytes, so 5608 is expected.
      EXPECT_EQ(be32(f, 22), kSongPairs) << what;
    } else {
      EXPECT_EQ(f.size(), 4 * kSongPairs) << what;
    }
  }
  // Samples of a later input keep the byte order of the file they go into.
  ASSERT_EQ(vqpdec({song_, other_, dir_ + "/plain.wav"}).exit_code, 0);
  ASSERT_EQ(vqpdec({song_, "--aiff", other_, dir_ + "/mixed.wav"}).exit_code, 0);
  EXPECT_EQ(read_file(dir_ + "/mixed.wav"), read_file(dir_ + "/plain.wav"));
}

TEST_F(VqpdecOutputs, FailedInputsGiveExitCodeTwoAndNoEmptyOutput) {
  std::mt19937 rng(3);
  test::StreamBuilder sb(test::plain_header());
  sb.add_frame(test::busy_frame(rng));
  sb.add_frame_with_length(QuantFrame{}, 71);  // the silent frame has 70 bits
  sb.add_frame(QuantFrame{});
  const std::string broken = dir_ + "/broken.vrq";
  test::write_file(broken, sb.finish(10));
  const std::string out = dir_ + "/out.wav";
  constexpr int64_t kNoFile = -1;
  struct Case {
    std::vector<std::string> inputs;
    int code;
    int64_t pairs;  // in the output file
  };
  // A failed input makes the code 2 even when a later one succeeds, and what was decoded before
  // the failure stays. The cut stream gives 2304 - 481 = 1823 pairs; followed by the song, 1823 +
  // 5608 = 7431.
  const Case cases[] = {
      {{song_}, 0, kSongPairs},        {{wave_}, 2, kNoFile},
      {{empty_}, 2, kNoFile},          {{dir_ + "/header-cut.vrq"}, 2, kNoFile},
      {{wave_, empty_}, 2, kNoFile},   {{cut_}, 2, 2 * 1152 - 481},
      {{broken}, 2, 1152 - 481},       {{song_, wave_}, 2, kSongPairs},
      {{wave_, song_}, 2, kSongPairs}, {{cut_, song_}, 2, 2 * 1152 - 481 + kSongPairs},
  };
  auto header = read_file(song_);
  header.resize(20);
  test::write_file(dir_ + "/header-cut.vrq", header);
  for (const Case& c : cases) {
    // Without this a file from the previous case would need consent to replace, and would hide
    // that no output was made.
    std::filesystem::remove(out);
    std::vector<std::string> args = c.inputs;
    args.push_back(out);
    const RunResult r = vqpdec(args);
    EXPECT_EQ(r.exit_code, c.code) << c.inputs[0] << "\n" << r.err;
    if (c.pairs == kNoFile) {
      EXPECT_FALSE(file_exists(out)) << c.inputs[0];
      continue;
    }
    const auto f = read_file(out);
    ASSERT_EQ(f.size(), 44 + 4 * uint64_t(c.pairs)) << c.inputs[0];
    EXPECT_EQ(le32(f, 40), 4 * uint64_t(c.pairs));
  }
  // Standard output gets no header for an input that is no stream.
  RunResult r = vqpdec({wave_, "-"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.out.empty());
  // In a directory only the streams get their file.
  std::filesystem::create_directory(dir_ + "/d");
  // The cut stream gets its file although it fails partway, because it was recognised; the WAVE
  // file never gets that far.
  r = vqpdec({wave_, song_, cut_, dir_ + "/d"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(file_exists(dir_ + "/d/song.vrq.wav"));
  EXPECT_TRUE(file_exists(dir_ + "/d/cut.vrq.wav"));
  EXPECT_FALSE(file_exists(dir_ + "/d/victim.wav.wav"));
}

TEST_F(VqpdecOutputs, CreateFailureShowsTheSystemsReason) {
  // Creating there is refused even to root, while the name itself does not exist.
  const char* place = "/sys/varq-no-such-output.wav";
  // The test tries the creation itself first, as the reason depends on the system it runs on.
  const int fd = ::open(place, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Saved at once, because close may change errno. It means nothing if open succeeded, hence the
  // separate check of fd below.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (fd >= 0 || error != EACCES) GTEST_SKIP() << "no place that refuses creation with EACCES";
  const RunResult r = vqpdec({song_, place});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(
      r.err.find(std::string("Can't create output file '") + place + "': " + std::strerror(EACCES)),
      std::string::npos)
      << r.err;
}

// Runs vqpdec with standard output on a new terminal; returns its exit code and what the
// terminal received.
int on_terminal(const std::vector<std::string>& args, std::string& seen, std::string& err) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // -1 reports that the terminal or the pipe could not be set up; no exit status can be negative,
  // so callers can tell it apart.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const std::string slave = ::ptsname(master);
  int errs[2];
  if (::pipe(errs) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ::dup2(tty, 1);
    ::dup2(errs[1], 2);
    ::close(errs[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(errs[1]);
  char buf[4096];
  // Reading ends only when no write end is open, so the parent closes its own first. Emptying the
  // pipe before waitpid keeps the child from blocking on a full one.
  for (ssize_t n; (n = ::read(errs[0], buf, sizeof buf)) > 0;) err.append(buf, std::size_t(n));
  ::close(errs[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // With the descriptor non-blocking, an empty terminal ends the loop instead of making it wait.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, std::size_t(n));
  ::close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(VqpdecOutputs, NoPcmToATerminal) {
  const std::string bin = test::program("vqpdec");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{bin, song_}, {bin, song_, "-"}, {bin, "--raw", song_, "-"}}) {
    // Fresh strings for each command, since on_terminal appends to them.
    std::string seen, err;
    const int code = on_terminal(args, seen, err);
    if (code == -1) GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_EQ(code, 1) << err;
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(err.find("vqpdec: standard output is a terminal; name an output file or redirect it"),
              std::string::npos)
        << err;
    // The refusal has to come before any input is announced as being decoded.
    EXPECT_EQ(err.find("decoding of"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace varq

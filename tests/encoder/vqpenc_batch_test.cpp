// vqpenc on the command lines of batch use: several inputs, --output-dir, the reasons an input
// cannot be read, and messages in logs against those on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

RunResult vqpenc(const std::vector<std::string>& args, const std::string& in = {}) {
  return varq::test::run_program("vqpenc", args, in);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<uint8_t> sine_wave(size_t frames = 20000) {
  return test::wave_file({}, test::pcm16(test::stereo_sine(frames)));
}

bool is_stream(const std::string& path) {
  const auto b = read_file(path);
  return b.size() > 28 && b[0] == 'V' && b[1] == 'Q' && b[2] == 'X';
}

TEST(VqpencBatch, SeveralInputsEachGetTheirOwnStream) {
  const std::string dir = scratch_dir("vqpenc_several");
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) write_file(dir + "/" + name, sine_wave());
  const RunResult all = vqpenc({"--silent", dir + "/a.wav", dir + "/b.wav", dir + "/c.wav"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  for (const char* name : {"a.vrq", "b.vrq", "c.vrq"}) EXPECT_TRUE(is_stream(dir + "/" + name));
  EXPECT_FALSE(is_stream(dir + "/b.wav"));  // never taken as an output

  // One that fails is named, the others are still encoded, and the status tells.
  const RunResult some = vqpenc({"--overwrite", dir + "/a.wav", dir + "/gone.wav", dir + "/c.wav"});
  EXPECT_EQ(some.exit_code, 1);
  EXPECT_TRUE(contains(some.err, "Unable to read or decode: '" + dir + "/gone.wav'")) << some.err;
  EXPECT_TRUE(contains(some.err, "encoding file '" + dir + "/c.wav'")) << some.err;
  EXPECT_TRUE(contains(some.err, "1 of 3 inputs failed")) << some.err;

  // Several inputs into one named output cannot work: refused before anything is written.
  const RunResult into_one = vqpenc({dir + "/a.wav", dir + "/c.wav", dir + "/one.vrq"});
  EXPECT_EQ(into_one.exit_code, 1);
  EXPECT_TRUE(contains(into_one.err, "Several inputs cannot go into the one output file"));
  EXPECT_FALSE(file_exists(dir + "/one.vrq"));
}

// An existing audio file in the output's place is most likely a mistyped input.
TEST(VqpencBatch, AnAudioFileIsNotTakenAsTheOutput) {
  const std::string dir = scratch_dir("vqpenc_audio_output");
  write_file(dir + "/a.wav", sine_wave());
  const auto wave = sine_wave(1000);
  write_file(dir + "/b.vrq", wave);
  for (const char* mode : {"--overwrite", "--interactive"}) {
    const RunResult r = vqpenc({mode, dir + "/a.wav", dir + "/b.vrq"}, "y");
    EXPECT_EQ(r.exit_code, 1) << mode;
    EXPECT_TRUE(contains(r.err, "holds WAVE audio; it is not replaced without asking")) << r.err;
    EXPECT_EQ(read_file(dir + "/b.vrq"), wave);
  }
}

TEST(VqpencBatch, OutputFolderAndModificationTime) {
  const std::string dir = scratch_dir("vqpenc_output_dir");
  ::mkdir((dir + "/in").c_str(), 0755);
  ::mkdir((dir + "/out").c_str(), 0755);
  write_file(dir + "/in/one.wav", sine_wave());
  write_file(dir + "/in/two.wav", sine_wave());
  const timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/in/one.wav").c_str(), times, 0), 0);
  const RunResult r =
      vqpenc({"--silent", "--output-dir", dir + "/out", dir + "/in/one.wav", dir + "/in/two.wav"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(is_stream(dir + "/out/one.vrq"));
  EXPECT_TRUE(is_stream(dir + "/out/two.vrq"));
  EXPECT_FALSE(file_exists(dir + "/in/one.vrq"));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/out/one.vrq").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);

  const RunResult made = vqpenc({"--silent", "--output-dir", dir + "/new", dir + "/in/two.wav"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_TRUE(is_stream(dir + "/new/two.vrq"));
  const RunResult missing = vqpenc({"--output-dir", dir + "/nowhere/deeper", dir + "/in/one.wav"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "Could not create the output folder '" + dir +
                                        "/nowhere/deeper': No such file or directory"))
      << missing.err;
  const RunResult file = vqpenc({"--output-dir", dir + "/in/one.wav", dir + "/in/two.wav"});
  EXPECT_EQ(file.exit_code, 1);
  EXPECT_TRUE(contains(file.err, "is not a folder")) << file.err;

  // Two inputs of one name would give one stream: the second is refused, not written over it.
  ::mkdir((dir + "/in/sub").c_str(), 0755);
  write_file(dir + "/in/sub/one.wav", sine_wave(500));
  const RunResult twice = vqpenc(
      {"--overwrite", "--output-dir", dir + "/out", dir + "/in/one.wav", dir + "/in/sub/one.wav"});
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_TRUE(contains(twice.err, "the stream of an earlier input of this run")) << twice.err;
}

// Each reason an input cannot be read is told apart.
TEST(VqpencBatch, WhyAnInputCannotBeRead) {
  const std::string dir = scratch_dir("vqpenc_input_reasons");
  write_file(dir + "/song.mp3", std::string("ID3\x03"));
  write_file(dir + "/song.pac", std::string("LPAC"));
  write_file(dir + "/song.flac", std::string("fLaC"));
  ::mkdir((dir + "/empty").c_str(), 0755);
  struct Case {
    std::string input;
    std::string path;  // PATH for the run
    const char* reason;
  };
  const Case cases[] = {
      {dir + "/nosuch.wav", "/usr/bin:/bin", "Cannot open the file: No such file or directory"},
      {dir + "/song.mp3", "/usr/bin:/bin", "Format not supported: '.mp3' files are not an input"},
      {dir + "/song.pac", dir + "/empty",
       "The decoder program 'lpac' is not installed (Debian has no package of it)."},
      {dir + "/song.flac", dir + "/empty",
       "The decoder program 'flac' is not installed (install the Debian package 'flac')."},
      {dir + "/empty", "/usr/bin:/bin", "This is a folder, not an audio file."},
  };
  for (const Case& c : cases) {
    const RunResult r =
        varq::test::run({"/usr/bin/env", "PATH=" + c.path, program("vqpenc"), "--silent", c.input});
    EXPECT_EQ(r.exit_code, 1) << c.input;
    EXPECT_TRUE(contains(r.err, "Unable to read or decode: '" + c.input + "'")) << r.err;
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
  }
}

// `--silent -` is the option and standard input, encoded to standard output; no question is
// answered from the audio on standard input.
TEST(VqpencBatch, SilentThenStandardInput) {
  const auto wave = sine_wave();
  const std::string audio(wave.begin(), wave.end());
  const RunResult r = vqpenc({"--silent", "-"}, audio);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, 3), "VQX");

  const RunResult unknown = vqpenc({"--bogus", "-", "-"}, audio);
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(contains(unknown.err, "unknown option '--bogus' !")) << unknown.err;
  EXPECT_FALSE(contains(unknown.err, "Nevertheless continue")) << unknown.err;
}

// Standard output that is the input (appended to it) would feed the stream back into itself.
TEST(VqpencBatch, StandardOutputOntoTheInputIsRefused) {
  const std::string dir = scratch_dir("vqpenc_stdout_input");
  const auto wave = sine_wave();
  write_file(dir + "/in.wav", wave);
  const RunResult r = varq::test::run_shell("'" + program("vqpenc") + "' '" + dir +
                                            "/in.wav' - >> '" + dir + "/in.wav'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "is the input file")) << r.err;
  EXPECT_EQ(read_file(dir + "/in.wav"), wave);
}

// A named pipe is an output like standard output: written, never opened to look at it first.
TEST(VqpencBatch, NamedPipeOutputDoesNotHang) {
  const std::string dir = scratch_dir("vqpenc_fifo_output");
  write_file(dir + "/in.wav", sine_wave());
  ASSERT_EQ(::mkfifo((dir + "/p.vrq").c_str(), 0600), 0);
  const RunResult r = varq::test::run_shell(
      "cat '" + dir + "/p.vrq' > '" + dir + "/got' & timeout 20 '" + program("vqpenc") +
      "' --silent '" + dir + "/in.wav' '" + dir + "/p.vrq'; echo $?; wait");
  EXPECT_EQ(r.out, "0\n");
  EXPECT_TRUE(is_stream(dir + "/got"));
}

// What the program writes to standard error, read from the other end of a pseudo-terminal.
// Runs `command` (the program's path first) with standard output on `out`.
std::string stderr_on_a_terminal(const std::vector<std::string>& args,
                                 const std::vector<std::string>& command = {program("vqpenc")},
                                 const char* out = "/dev/null") {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    termios t{};
    ::tcgetattr(2, &t);
    ::cfmakeraw(&t);  // the bytes as written, without the terminal's own line-end mapping
    ::tcsetattr(2, TCSANOW, &t);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out, O_WRONLY), 1);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(master, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  return text;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A log gets each line once and no escapes; a terminal gets the texts as they are.
TEST(VqpencBatch, ProgressAndEscapesOnlyOnATerminal) {
  const std::string dir = scratch_dir("vqpenc_console");
  write_file(dir + "/in.wav", sine_wave(44100 * 60));  // long enough for the process clock
  const std::vector<std::string> args = {"--overwrite", "--displayupdatetime", "0", dir + "/in.wav",
                                         dir + "/out.vrq"};
  const RunResult log = vqpenc(args);
  ASSERT_EQ(log.exit_code, 0);
  EXPECT_EQ(log.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.err.find('\r'), std::string::npos) << "a line was rewritten";
  EXPECT_EQ(count(log.err, "kbps"), 1u) << log.err;
  EXPECT_TRUE(contains(log.err, "\n100.0 ")) << log.err;
  EXPECT_EQ(log.err.rfind("VRQ Encoder  1.15v  --Alpha--\n", 0), 0u) << log.err;

  const std::string tty = stderr_on_a_terminal(args);
  EXPECT_EQ(tty.rfind("\r\x1b[1m\rVRQ Encoder  1.15v  --Alpha--\r\n\x1b[0m\r     \r", 0), 0u)
      << tty.substr(0, 80);
  EXPECT_GT(count(tty, "kbps"), 2u);
  EXPECT_GT(count(tty, "\r"), count(tty, "\r\n"));
}

// Someone at the terminal can free space, so there a full disk is waited out.
TEST(VqpencBatch, FullDiskIsWaitedOutOnlyAtATerminal) {
  if (!file_exists("/dev/full") || !have_tool("timeout")) GTEST_SKIP() << "no /dev/full";
  const std::string dir = scratch_dir("vqpenc_full_terminal");
  write_file(dir + "/in.wav", sine_wave());
  const std::string tty = stderr_on_a_terminal(
      {dir + "/in.wav", "-"}, {"/usr/bin/timeout", "2", program("vqpenc")}, "/dev/full");
  EXPECT_TRUE(contains(tty, "WARNING: Disk full?, retry after 10 sec ...")) << tty;
  EXPECT_FALSE(contains(tty, "No space left on device")) << tty;
}

}  // namespace
}  // namespace varq::enc

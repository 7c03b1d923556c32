// vqpdec never destroys a file it was not asked to replace: existing files need consent, an
// output is never an input, a run writes each name once, files appear only complete (also when
// the run is killed or the disk fails), and FIFOs and devices are written, never probed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "decode_helpers.h"
#include "support/test_support.h"
#include "v456_writer.h"

namespace varq {
namespace {

using test::file_exists;
using test::read_file;
using test::RunResult;

std::string sh_word(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class VqpdecFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = dir_ + "/song.vrq";
    test::write_file(song_, test::busy_stream(5, 1000, true));
    old_ = dir_ + "/old.wav";
    test::write_file(old_, std::string("the user's own file"));
  }
  RunResult vqpdec(const std::vector<std::string>& args, const std::string& redirect = "") {
    std::string line = "cd " + sh_word(dir_) + " && timeout 60 " + sh_word(test::program("vqpdec"));
    for (const std::string& a : args) line += " " + sh_word(a);
    return test::run_shell(line + redirect + " < /dev/null");
  }
  // Names in the folder that are not the fixture's, temporary files included.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "song.vrq" && n != "old.wav") names.push_back(n);
    }
    return names;
  }
  static constexpr uint32_t kSongPairs = 4 * 1152 + 1000;
  std::string dir_, song_, old_;
};

TEST_F(VqpdecFiles, ExistingFileIsReplacedOnlyWithConsent) {
  const std::vector<uint8_t> before = read_file(old_);
  RunResult r = vqpdec({song_, old_});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(
      r.err.find("vqpdec: Output file '" + old_ + "' already exists; --overwrite replaces it"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(old_), before);
  EXPECT_TRUE(leftovers().empty());
  // In a folder that file is kept and the next input goes on.
  std::filesystem::create_directory(dir_ + "/d");
  test::write_file(dir_ + "/d/song.vrq.wav", std::string("kept"));
  test::write_file(dir_ + "/other.vrq", test::busy_stream(3, 100, true, 2));
  r = vqpdec({song_, dir_ + "/other.vrq", "d"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(read_file(dir_ + "/d/song.vrq.wav").size(), 4u);
  EXPECT_EQ(read_file(dir_ + "/d/other.vrq.wav").size(), 44 + 4u * (2 * 1152 + 100));

  r = vqpdec({"--overwrite", song_, old_});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(old_).size(), 44 + 4u * kSongPairs);
  EXPECT_EQ(leftovers().size(), 2u);  // d/ and other.vrq
}

// However the output names the input, the input stays as it was, even with --overwrite.
TEST_F(VqpdecFiles, OutputThatIsAnInputIsRefused) {
  // A version 6 stream: its first bytes do not make it look like an input as the last argument.
  const std::vector<uint8_t> stream =
      dec::v456_test::make_stream({6, 128, 20, false, true, 1, 5, 1000, -1});
  test::write_file(song_, stream);
  ASSERT_EQ(::link(song_.c_str(), (dir_ + "/hard.wav").c_str()), 0);
  ASSERT_EQ(::symlink(song_.c_str(), (dir_ + "/soft.wav").c_str()), 0);
  test::write_file(dir_ + "/other.vrq", test::busy_stream(3, 100, true, 2));
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--overwrite", song_, "hard.wav"}, 3},
      {{"--overwrite", song_, "soft.wav"}, 3},
      {{"--overwrite", "--raw", "other.vrq", song_, "hard.wav"}, 3},
      {{"--overwrite", "-", "hard.wav"}, 3},
  };
  for (const Case& c : cases) {
    const RunResult r =
        c.args[1] == "-" ? vqpdec(c.args, " < " + sh_word(song_) + " #") : vqpdec(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find("': it is the input file '"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(song_), stream);
  }
  // In a folder: a link there named like the output of its own target.
  std::filesystem::create_directory(dir_ + "/d");
  ASSERT_EQ(::symlink(song_.c_str(), (dir_ + "/d/song.vrq.wav").c_str()), 0);
  const RunResult r = vqpdec({"--overwrite", song_, "d"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(read_file(song_), stream);
}

TEST_F(VqpdecFiles, SecondInputWithTheSameOutputNameIsRefused) {
  for (const char* cd : {"cd1", "cd2", "out"}) std::filesystem::create_directory(dir_ + "/" + cd);
  test::write_file(dir_ + "/cd1/01.vrq", test::busy_stream(5, 1000, true));
  test::write_file(dir_ + "/cd2/01.vrq", test::busy_stream(3, 100, true, 2));
  for (const char* out : {"out/", "out"}) {
    std::filesystem::remove_all(dir_ + "/out");
    std::filesystem::create_directory(dir_ + "/out");
    const RunResult r = vqpdec({"cd1/01.vrq", "cd2/01.vrq", out});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("vqpdec: 'cd2/01.vrq' not decoded: its output '"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("01.vrq.wav' holds 'cd1/01.vrq' of this run"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir_ + "/out/01.vrq.wav").size(), 44 + 4u * kSongPairs) << out;
  }
}

// Folders are folders with or without the slash, as inputs and as the output.
TEST_F(VqpdecFiles, FolderWithoutItsSlash) {
  std::filesystem::create_directory(dir_ + "/album");
  std::filesystem::create_directory(dir_ + "/od");
  test::write_file(dir_ + "/album/a.vrq", test::busy_stream(5, 1000, true));
  test::write_file(dir_ + "/album/b.vrq", test::busy_stream(3, 100, true, 2));
  const RunResult r = vqpdec({"album", "od"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir_ + "/od/a.vrq.wav").size(), 44 + 4u * kSongPairs);
  EXPECT_EQ(read_file(dir_ + "/od/b.vrq.wav").size(), 44 + 4u * (2 * 1152 + 100));
}

// The output appears under its name only complete: a failed write leaves the old file and no
// temporary one, with the system's reason and without waiting.
TEST_F(VqpdecFiles, WriteErrorsEndTheRunAndLeaveTheOldFile) {
  RunResult r = vqpdec({song_, "/dev/full"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find(std::string("'/dev/full': ") + std::strerror(ENOSPC)), std::string::npos)
      << r.err;
  r = vqpdec({song_, "-"}, " > /dev/full");
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find(std::string("Can't write to <stdout>: ") + std::strerror(ENOSPC)),
            std::string::npos)
      << r.err;
  if (!test::have_tool("strace")) GTEST_SKIP() << "strace not installed";
  const std::vector<uint8_t> before = read_file(old_);
  const std::string run_it =
      sh_word(test::program("vqpdec")) + " --overwrite " + sh_word(song_) + " old.wav < /dev/null";
  // The leak checker of a sanitizer build cannot work under a tracer.
  const std::string in_dir =
      "cd " + sh_word(dir_) +
      " && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" timeout 60 strace -o ";
  // Which writes and closes (counted from 1) are the output's: the descriptor that gets "RIFF".
  r = test::run_shell(in_dir + "trace.log -e trace=write,close " + run_it);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<int> writes;
  int closes = 0, output_close = 0;
  std::string fd;
  {
    std::istringstream log(test::run_shell("cat " + sh_word(dir_ + "/trace.log")).out);
    int n = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with("close(")) {
        ++closes;
        if (!fd.empty() && line.starts_with("close(" + fd + ")")) output_close = closes;
      }
      if (!line.starts_with("write(")) continue;
      ++n;
      if (fd.empty() && line.find(", \"RIFF") != std::string::npos)
        fd = line.substr(6, line.find(',') - 6);
      if (!fd.empty() && line.starts_with("write(" + fd + ",")) writes.push_back(n);
    }
  }
  std::filesystem::remove(dir_ + "/trace.log");
  ASSERT_EQ(writes.size(), 3u);  // header, samples, final header
  ASSERT_GT(output_close, 0);
  auto at = [](const char* what, int n) {
    return std::string(what) + ":when=" + std::to_string(n);
  };
  struct Case {
    std::string inject;
    int error;
  };
  const Case cases[] = {
      {at("write:error=EIO", writes[1]), EIO},       {at("write:error=EFBIG", writes[1]), EFBIG},
      {at("write:error=ENOSPC", writes[1]), ENOSPC}, {at("write:error=EIO", writes[0]), EIO},
      {at("write:error=EIO", writes[2]), EIO},       {at("close:error=EIO", output_close), EIO},
  };
  for (const Case& c : cases) {
    test::write_file(old_, before);
    r = test::run_shell(in_dir + "/dev/null -e inject=" + c.inject + " " + run_it);
    EXPECT_EQ(r.exit_code, 3) << c.inject << "\n" << r.err;
    EXPECT_NE(
        r.err.find(std::string("Can't write output file 'old.wav': ") + std::strerror(c.error)),
        std::string::npos)
        << c.inject << "\n"
        << r.err;
    EXPECT_EQ(read_file(old_), before) << c.inject;
    EXPECT_TRUE(leftovers().empty()) << c.inject;
  }
}

// A read error of the input is the disk failing, not the stream ending: vqpdec names it, and
// the samples decoded in front of it replace no file, in a folder or under a file name.
TEST_F(VqpdecFiles, InputReadErrorLeavesTheOldFile) {
  if (!test::have_tool("strace")) GTEST_SKIP() << "strace not installed";
  test::write_file(dir_ + "/big.vrq", test::busy_stream(400, 1000, true));
  const std::string in_dir =
      "cd " + sh_word(dir_) +
      " && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" timeout 60 strace -o ";
  const std::string vqpdec = sh_word(test::program("vqpdec"));
  // The read after the one that brings the header (counted from 1) is the input's second.
  RunResult r = test::run_shell(in_dir + "trace.log -e trace=read " + vqpdec +
                                " --silent big.vrq /dev/null < /dev/null");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int header_read = 0;
  {
    std::istringstream log(test::run_shell("cat " + sh_word(dir_ + "/trace.log")).out);
    int n = 0;
    for (std::string line; std::getline(log, line) && header_read == 0;)
      if (line.starts_with("read(") && ++n > 0 && line.find("\"VQX") != std::string::npos)
        header_read = n;
  }
  std::filesystem::remove(dir_ + "/trace.log");
  ASSERT_GT(header_read, 0);
  std::filesystem::create_directory(dir_ + "/wavs");
  const std::vector<uint8_t> before = read_file(old_);
  for (const char* output : {"old.wav", "wavs"}) {
    r = test::run_shell(
        in_dir + "/dev/null -e inject=read:error=EIO:when=" + std::to_string(header_read + 1) +
        " " + vqpdec + " --overwrite big.vrq " + output + " < /dev/null");
    EXPECT_EQ(r.exit_code, 2) << output << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("Can't read input file 'big.vrq': ") + std::strerror(EIO)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("unexpected end of file"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(old_), before);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/wavs")) << output;
  }
}

// A FIFO is written like a device: opened for writing only, so a reader on it is all it needs.
TEST_F(VqpdecFiles, FifoOutputIsWrittenNotProbed) {
  const std::string fifo = dir_ + "/p";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const RunResult r = test::run_shell(
      "cd " + sh_word(dir_) + " && { timeout 60 cat p | wc -c > n & } && timeout 30 " +
      sh_word(test::program("vqpdec")) + " --silent song.vrq p; " + "code=$?; wait; echo $code");
  EXPECT_EQ(r.out, "0\n") << r.err;
  EXPECT_EQ(std::stoul(test::run_shell("cat " + sh_word(dir_ + "/n")).out), 44 + 4u * kSongPairs);
}

// A run ended by a signal while it writes leaves the old file and no temporary one.
TEST_F(VqpdecFiles, KilledRunLeavesTheOldFile) {
  const std::vector<uint8_t> stream = test::busy_stream(400, 1000, true);
  ASSERT_GT(stream.size(), 2 * 65536u);  // half of it fills the first read
  const std::vector<uint8_t> before = read_file(old_);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(feed[0], 0);
      ::close(feed[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::setpgid(0, 0);  // the test's own group is spared the SIGINT
      const std::string bin = test::program("vqpdec");
      ::execl(bin.c_str(), bin.c_str(), "--overwrite", "-", old_.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(feed[0]);
    // Half the stream: the output is created, and vqpdec waits for the rest.
    ASSERT_EQ(::write(feed[1], stream.data(), stream.size() / 2), ssize_t(stream.size() / 2));
    for (int i = 0; i < 200 && leftovers().empty(); ++i) ::usleep(10000);
    EXPECT_FALSE(leftovers().empty()) << "no temporary file while writing";
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(feed[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    EXPECT_EQ(read_file(old_), before) << sig;
    EXPECT_TRUE(leftovers().empty()) << sig;
  }
}

}  // namespace
}  // namespace varq

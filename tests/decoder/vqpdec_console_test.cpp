// vqpdec's messages on a terminal and in a log: a terminal gets the texts as they always were
// (escapes, carriage returns, the progress line rewritten), a log one plain line for each, and
// the last progress line says where decoding ended, 100 % for a whole stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "support/test_support.h"

namespace varq {
namespace {

// Runs the program with standard error on a new terminal (standard output to /dev/null and
// standard input from `input`, or the terminal too, typed `keys`); what the terminal received,
// or nullopt without a pty.
std::optional<std::string> stderr_on_terminal(const std::vector<std::string>& args,
                                              const std::string& input = "/dev/null",
                                              const std::string& keys = "") {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return std::nullopt;
  const std::string slave = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    ::tcgetattr(tty, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as the program wrote them
    ::tcsetattr(tty, TCSANOW, &mode);
    const int in = input.empty() ? tty : ::open(input.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(tty, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (!keys.empty()) (void)!::write(master, keys.data(), keys.size());
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, std::size_t(n));
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return seen;
}

class VqpdecConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    song_ = dir_ + "/song.vrq";
    test::write_file(song_, test::busy_stream(50, 1000, true));
  }
  std::string dir_, song_;
};

TEST_F(VqpdecConsole, TerminalGetsTheTextsAsWritten) {
  const auto seen = stderr_on_terminal({test::program("vqpdec"), song_, "/dev/null"});
  if (!seen) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_TRUE(
      seen->starts_with("\r\x1b[1m\rVRQ Decoder  SV7  1.15v  3DNow/SSE\r\n\x1b[0m\r     \r"))
      << *seen;
  EXPECT_NE(seen->find("\r     0:01.30/    0:01.30 decoded (100.0%) (runtime: "), std::string::npos)
      << *seen;
}

TEST_F(VqpdecConsole, LogGetsPlainLinesAndOneFinalProgressLine) {
  // Even a name with an escape sequence in it shows none.
  const std::string odd = dir_ + "/red\x1b[31m.vrq";
  test::write_file(odd, test::read_file(song_));
  const test::RunResult r = test::run({test::program("vqpdec"), odd, "/dev/null"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("VRQ Decoder  SV7  1.15v  3DNow/SSE\n")) << r.err;
  const std::size_t line = r.err.find("     0:01.30/    0:01.30 decoded (100.0%) (runtime: ");
  EXPECT_NE(line, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" decoded ("), r.err.rfind(" decoded (")) << "one progress line\n" << r.err;
  EXPECT_NE(r.err.find("x)\n", line), std::string::npos) << r.err;
}

// On a terminal an existing file is replaced only after a yes, as vqpenc asks.
TEST_F(VqpdecConsole, OverwriteQuestionOnATerminal) {
  const std::string out = dir_ + "/old.wav";
  struct Case {
    const char* keys;
    bool replaced;
    const char* answer;
  } const cases[] = {
      {"y\n", true, " YES\r\n"},
      {"Y\n", true, " YES\r\n"},
      {"n\n", false, "No!!!\r\n\r\n*** Canceled overwrite ***\r\n"},
      {" \nx\n", false, "No!!!"},
  };
  for (const Case& c : cases) {
    test::write_file(out, std::string("old"));
    const auto seen = stderr_on_terminal({test::program("vqpdec"), song_, out}, "", c.keys);
    if (!seen) GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_NE(seen->find("vqpdec: Output file '" + out + "' already exists, overwrite (Y/n)? " +
                         c.answer),
              std::string::npos)
        << *seen;
    EXPECT_EQ(test::read_file(out).size() > 3, c.replaced) << c.keys;
  }
}

// A stream that ends early says how far it got, not 100 %.
TEST_F(VqpdecConsole, CutStreamShowsWhereItEnded) {
  auto bytes = test::read_file(song_);
  bytes.resize(bytes.size() / 2);
  test::write_file(dir_ + "/cut.vrq", bytes);
  const test::RunResult r = test::run({test::program("vqpdec"), dir_ + "/cut.vrq", "/dev/null"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.find("(100.0%)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" decoded ( "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varq

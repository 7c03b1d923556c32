// The single-key answer on a real terminal: no line editing, no echo, Enter alone is no answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

// Reads what the child writes until `needle` appears (empty: until the terminal closes) or
// `ms` milliseconds have passed.
void read_until(int fd, std::string& out, const std::string& needle, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!needle.empty() && out.find(needle) != std::string::npos) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out.append(buf, size_t(n));
  }
}

// Keys typed while the terminal still edits lines would be echoed by the terminal itself, so
// each key waits until the program has switched it to single keys.
bool wait_for_single_keys(int master) {
  for (int i = 0; i < 500; ++i) {
    termios t{};
    if (::tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) return true;
    ::usleep(10000);
  }
  return false;
}

TEST(KeyReader, TerminalAnswerIsOneKeyWithoutEcho) {
  const std::string dir = varq::test::scratch_dir("key_reader");
  varq::test::write_file(dir + "/in.wav", test::wave_file({}, std::vector<uint8_t>(400)));
  varq::test::write_file(dir + "/in.vrq", std::string("old"));
  const std::string program = varq::test::program("vqpenc");
  const std::string input = dir + "/in.wav";
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(program.c_str(), "vqpenc", input.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  read_until(master, out, "(Y/n)? ", 10000);
  ASSERT_NE(out.find("(Y/n)? "), std::string::npos) << out;
  ASSERT_TRUE(wait_for_single_keys(master));
  ASSERT_EQ(::write(master, "\n", 1), 1);
  read_until(master, out, "YES", 200);
  EXPECT_EQ(out.find("YES"), std::string::npos);
  ASSERT_TRUE(wait_for_single_keys(master));
  ASSERT_EQ(::write(master, "y", 1), 1);
  read_until(master, out, "", 10000);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("overwrite (Y/n)?  YES"), std::string::npos) << out;
}

}  // namespace
}  // namespace varq::enc

// The single-key answer on a real terminal: no line editing, no echo, Enter alone is no answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// Waits until the terminal edits lines and echoes again, for at most `ms` milliseconds.
bool wait_for_line_mode(int fd, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO)) return true;
    ::usleep(10000);
  }
  return false;
}

// vqpenc on a fresh terminal, asked whether to overwrite. With a shell in front it is not the
// session leader, so its end leaves the terminal's mode alone, as it is for a user; the shell
// then waits for one more line before it ends.
pid_t start_at_overwrite_question(const std::string& name, bool under_shell, int& master,
                                  std::string& out) {
  const std::string dir = varq::test::scratch_dir(name);
  varq::test::write_file(dir + "/in.wav", test::wave_file({}, std::vector<uint8_t>(400)));
  varq::test::write_file(dir + "/in.vrq", std::string("old"));
  const std::string program = varq::test::program("vqpenc");
  const std::string input = dir + "/in.wav";
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (under_shell)
      ::execl("/bin/sh", "sh", "-c", "trap 'read x; exit 0' INT; \"$0\" \"$1\"; exit $?",
              program.c_str(), input.c_str(), static_cast<char*>(nullptr));
    else
      ::execl(program.c_str(), "vqpenc", input.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid > 0) read_until(master, out, "(Y/n)? ", 10000);
  return pid;
}

TEST(KeyReader, TerminalAnswerIsOneKeyWithoutEcho) {
  int master = -1;
  std::string out;
  const pid_t pid = start_at_overwrite_question("key_reader", false, master, out);
  ASSERT_GE(pid, 0);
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

TEST(KeyReader, InterruptAtTheQuestionGivesTheTerminalBack) {
  int master = -1;
  std::string out;
  const pid_t pid = start_at_overwrite_question("key_reader_interrupt", true, master, out);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(wait_for_single_keys(master)) << out;
  ASSERT_EQ(::write(master, "\x03", 1), 1);  // Ctrl-C
  EXPECT_TRUE(wait_for_line_mode(master, 5000)) << out;
  ASSERT_EQ(::write(master, "\n", 1), 1);  // lets the shell end
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

}  // namespace
}  // namespace varq::enc

/*
 * Checks the one routine through which messages reach standard error, under its two sets of rules.
 * Terminal rules pass text on at once and turn each line feed into carriage return and line feed;
 * log rules hold a line back while it may still be rewritten and then write its final state. Rules
 * and silence flag are global to the process, so tests set them first and the fixture resets them
 * afterwards. Output is caught by redirecting file descriptor 2.
 */
#include "common/console.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stderr_capture.h"

namespace varq {
namespace {

class Console : public ::testing::Test {
 protected:
  // Without this reset a test that left the console silent or under log rules would change the
  // result of the next one.
  void TearDown() override {
    set_console_silent(0);
    set_console_rules(ConsoleRules::kTerminal);
  }
};

TEST_F(Console, LineFeedsBecomeCarriageReturnLineFeed) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"abc\n", "abc\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no line end", "no line end"},
      {"progress 12%\r", "progress 12%\r"},
      {"a\r\nb\n", "a\r\r\nb\r\n"},  // carriage returns pass through untouched
      {"", ""},
  };
  for (const Case& c : cases) {
    test::StderrCapture capture;
    // The return value counts the formatted text without the added carriage returns: "abc\n" gives
    // 4 although five bytes are written.
    EXPECT_EQ(console_message("%s", c.text), int(std::string(c.text).size()));
    EXPECT_EQ(capture.text(), c.written) << c.text;
  }
}

// Each write() of the routine arrives as one datagram, so the pieces can be told apart.
std::vector<std::string> written_pieces(const char* text) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets) != 0) return {"socketpair failed"};
  const int saved = ::dup(2);
  ::dup2(sockets[0], 2);
  console_message("%s", text);
  ::dup2(saved, 2);
  ::close(saved);
  std::vector<std::string> pieces;
  char buf[4096];
  ssize_t n;
  // An empty datagram is received with length 0, so the test is >= 0 and empty writes are kept as
  // pieces. Once the queue is empty, MSG_DONTWAIT makes recv return -1 instead of waiting.
  while ((n = ::recv(sockets[1], buf, sizeof buf, MSG_DONTWAIT)) >= 0)
    pieces.emplace_back(buf, size_t(n));
  ::close(sockets[0]);
  ::close(sockets[1]);
  return pieces;
}

TEST_F(Console, OneWritePerPieceAndLineEnd) {
  // Text after the last line feed is written even if it is empty, hence the empty third piece.
  EXPECT_EQ(written_pieces("abc\n"), (std::vector<std::string>{"abc", "\r\n", ""}));
  EXPECT_EQ(written_pieces("a\nbc"), (std::vector<std::string>{"a", "\r\n", "bc"}));
  EXPECT_EQ(written_pieces("\n\n"), (std::vector<std::string>{"", "\r\n", "", "\r\n", ""}));
  EXPECT_EQ(written_pieces("plain"), (std::vector<std::string>{"plain"}));
}

TEST_F(Console, FormatsLikePrintf) {
  test::StderrCapture capture;
  EXPECT_EQ(console_message("%s %u.%02u%c", "SV", 7u, 1u, '\n'), 8);
  EXPECT_EQ(capture.text(), "SV 7.01\r\n");
}

TEST_F(Console, SilenceFlagKeepsOnlyTheLowByte) {
  struct Case {
    int set;
    int flag;
    bool silent;
  };
  // The flag is kept as a signed byte: 256 loses its only set bit and means not silent, 257
  // becomes 1 and 128 becomes -128.
  const Case cases[] = {{1, 1, true},      {256, 0, false}, {257, 1, true},
                        {128, -128, true}, {-1, -1, true},  {0, 0, false}};
  for (const Case& c : cases) {
    set_console_silent(c.set);
    EXPECT_EQ(console_silent(), c.flag) << c.set;
    test::StderrCapture capture;
    // Silence suppresses the output but not the return value, so callers see the same count either
    // way.
    EXPECT_EQ(console_message("hello\n"), 6) << c.set;
    EXPECT_EQ(capture.text(), c.silent ? "" : "hello\r\n") << c.set;
  }
}

TEST_F(Console, OverlongTextIsCutAtTheBuffer) {
  const std::string long_text(5000, 'x');
  test::StderrCapture capture;
  EXPECT_EQ(console_message("%s\n", long_text.c_str()), 5001);
  // One place in the buffer goes to the terminating zero. The line feed lies beyond the cut and is
  // lost, so no line end is written, while the return value still tells the full 5001.
  EXPECT_EQ(capture.text(), std::string(kConsoleBufferSize - 1, 'x'));
}

// Under log rules each line is written once, in its final state.
TEST_F(Console, LogRulesWriteWhatATerminalWouldShow) {
  struct Case {
    std::vector<const char*> messages;
    const char* written;
  };
  // A carriage return drops the held text once new text follows: "\r12345\r99\n" leaves "99", not
  // "99345". One followed by a line feed keeps it, as in the last rate line. Colour sequences and
  // trailing blanks are removed, other control characters such as the bell stay.
  const Case cases[] = {
      {{"abc\n"}, "abc\n"},
      {{"\x1b[33;41;1mERROR\x1b[0m: no file\n"}, "ERROR: no file\n"},
      // The progress heading's placeholder and every rewrite collapse into the final state.
      {{"  %|rate\n  -.-  -.- kbps\r", "\r 10.0 ", "  99 kbps  \r", "\r100.0 ", " 120 kbps\r",
        "\n"},
       "  %|rate\n100.0  120 kbps\n"},
      {{"\r12345\r99\n"}, "99\n"},
      {{"  -.-   -:--.-   -:--.-\r", "header: 2 s, contents: 1 s    \n"},
       "header: 2 s, contents: 1 s\n"},
      {{"\r\x1b[1m\rBanner  1.0\n\x1b[0m\r     \r", "\n next\n"}, "Banner  1.0\n\n next\n"},
      {{"bell\a stays\n"}, "bell\a stays\n"},
      // A question is out before its answer is read; a rewrite after it gets a line of its own.
      {{"overwrite (Y/n)? ", "YES\n"}, "overwrite (Y/n)? YES\n"},
      {{"asked? ", "\rprogress\r"}, "asked? \nprogress\n"},
      {{"trailing blanks   \n"}, "trailing blanks\n"},
  };
  for (const Case& c : cases) {
    set_console_rules(ConsoleRules::kLog);
    test::StderrCapture capture;
    for (const char* m : c.messages) console_message("%s", m);
    // Ends a line still held back, which is where the line feed after "progress" comes from.
    console_end_line();
    EXPECT_EQ(capture.text(), c.written) << c.messages.front();
  }
}

// A question after a rewritten line is out before the answer is read.
TEST_F(Console, ShownLineIsOutAtOnce) {
  set_console_rules(ConsoleRules::kLog);
  test::StderrCapture capture;
  console_message("\r     \r");
  console_message("Enter value: ");
  // The line began with a carriage return and might still be rewritten, so it has to be pushed out
  // by hand before waiting for an answer.
  console_show_line();
  const std::string asked = capture.text();
  EXPECT_EQ(asked, "Enter value: ");
}

TEST_F(Console, LogRulesHoldNothingBackOnAChangeOrWhenSilent) {
  set_console_rules(ConsoleRules::kLog);
  test::StderrCapture capture;
  // Ends in a carriage return, so the line is still held when the console goes silent. It must
  // come out with its line feed, neither lost nor joined to "after", which is already written
  // under terminal rules.
  console_message("\r 55.0 %% done\r");
  set_console_silent(1);
  console_message("hidden\n");
  set_console_silent(0);
  set_console_rules(ConsoleRules::kTerminal);
  console_message("after\n");
  EXPECT_EQ(capture.text(), " 55.0 % done\nafter\r\n");
}

TEST_F(Console, RulesFollowWhetherStandardErrorIsATerminal) {
  test::StderrCapture capture;  // a file, not a terminal
  EXPECT_FALSE(console_is_terminal());
  choose_console_rules();
  EXPECT_EQ(console_rules(), ConsoleRules::kLog);
}

}  // namespace
}  // namespace varq

/*
 * Checks how a command template is turned into a running child whose output is read through a
 * pipe. "#" in the template stands for the input file; the program is looked up first in a given
 * folder, then along a PATH list. The tests put small shell scripts into scratch folders, open a
 * pipe on them, read it to the end and then close it for the exit status. Lookup, quoting, refusal
 * before start and the ways a child can end are covered in turn.
 */
#include "common/command_pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "stderr_capture.h"
#include "support/test_support.h"

namespace varq {
namespace {

// Runs the test inside its own scratch folder, so that names can be relative ("-x.vrq").
class CommandPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the test, so tests do not see each other's scripts and marker
    // files.
    dir_ = test::scratch_dir(std::string("command_pipe_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  // The working directory belongs to the whole process, so it has to be put back before the next
  // test starts.
  void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0); }

  // A shell script `name` in folder `sub` (created) with the given body.
  std::string script(const std::string& sub, const std::string& name, const std::string& body,
                     bool executable = true) {
    const std::string folder = dir_ + "/" + sub;
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    // Returns the folder and not the script, because callers pass it on as a search folder or PATH
    // entry.
    return folder;
  }

  // Reads until the child closes its end. Tests do this before closing the pipe, so that the child
  // is not cut off while it still writes.
  static std::string read_all(CommandPipe& pipe) {
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
  }

  std::string dir_;
  std::string saved_cwd_;
};

// Puts each argument in angle brackets, so a name split at a blank would show as two pairs instead
// of one.
constexpr const char* kArgDump = "for a in \"$@\"; do printf '<%s>' \"$a\"; done";

TEST_F(CommandPipeTest, FileNamesReachTheProgramUnchangedAsOneArgument) {
  const std::string bin = script("bin", "argdump", kArgDump);
  struct Case {
    std::string name;
    std::string seen;  // what the program receives
  };
  // A name goes through a shell, so blanks, quotes, $(), backticks and wildcards must arrive
  // literally. "-x.vrq" alone is changed, to "./-x.vrq", because a program would take it for an
  // option.
  const std::vector<Case> cases = {
      {"a b.vrq", "a b.vrq"},
      {"it's \"quoted\".vrq", "it's \"quoted\".vrq"},
      {"a&b<c>d|e;f.vrq", "a&b<c>d|e;f.vrq"},
      {"$(touch pwned) `touch pwned2` $HOME.vrq", "$(touch pwned) `touch pwned2` $HOME.vrq"},
      {"new\nline.vrq", "new\nline.vrq"},
      {"-x.vrq", "./-x.vrq"},
      {"\xc3\xbc *?[a].vrq", "\xc3\xbc *?[a].vrq"},
      {"back\\slash.vrq", "back\\slash.vrq"},
  };
  for (const Case& c : cases) {
    // The input has to exist, since a missing one is refused before anything starts.
    test::write_file(c.name, "x");
    CommandPipe pipe = open_command_pipe_in("argdump #", c.name.c_str(), "", bin.c_str());
    ASSERT_TRUE(pipe) << c.name;
    EXPECT_EQ(read_all(pipe), "<" + c.seen + ">");
    EXPECT_EQ(pipe.close(), 0);
  }
  // The touch commands in the file name would leave these files in the current folder if a shell
  // had expanded them.
  EXPECT_FALSE(test::file_exists("pwned"));
  EXPECT_FALSE(test::file_exists("pwned2"));
}

TEST_F(CommandPipeTest, EveryHashIsReplacedAlsoInRedirections) {
  // After its arguments the script copies standard input, so the text "payload" proves that the
  // "#" behind "<" was replaced and quoted as well.
  const std::string bin = script("bin", "argdump", kArgDump + std::string("; cat"));
  test::write_file("in put.vrq", "payload");
  CommandPipe pipe = open_command_pipe_in("argdump # --out # - < #", "in put.vrq", "", bin.c_str());
  ASSERT_TRUE(pipe);
  EXPECT_EQ(read_all(pipe), "<in put.vrq><--out><in put.vrq><->payload");
}

TEST_F(CommandPipeTest, MissingInputIsReportedAndNothingStarts) {
  // The marker is created relative to the current folder, which the child inherits; its absence
  // shows that the script never ran.
  const std::string bin = script("bin", "marker", "touch started");
  test::StderrCapture capture;
  CommandPipe pipe = open_command_pipe_in("marker #", "nope.vrq", "", bin.c_str());
  EXPECT_FALSE(pipe);
  EXPECT_EQ(capture.text(), "file 'nope.vrq' not found.\r\n");
  EXPECT_FALSE(test::file_exists("started"));
}

TEST_F(CommandPipeTest, SearchOrder) {
  test::write_file("in.vrq", "x");
  const std::string a = script("a", "probe", "echo a");
  const std::string b = script("b", "probe", "echo b");
  // Written without the execute bit, so that a search going by name alone would stop here.
  const std::string dud = script("dud", "probe", "echo dud", false);
  // Lies in the current folder, where an empty PATH entry would traditionally lead. "cwd" is
  // expected in none of the cases.
  script(".", "probe", "echo cwd");
  struct Case {
    const char* label;
    std::string first_dir;
    std::string path;
    std::string output;  // "" = nothing started
  };
  // In the fifth row "::" makes two empty entries, and the folder after them holds the
  // unexecutable script, so nothing may start.
  const std::vector<Case> cases = {
      {"own folder before PATH", a, b, "a\n"},
      {"PATH in order", "", b + ":" + a, "b\n"},
      {"quotes dropped from PATH entries", "", "\"" + a + "\"", "a\n"},
      {"unexecutable candidates skipped", dud, dud + ":" + b, "b\n"},
      {"current folder never searched", "", "::" + dud, ""},
      {"found nowhere", "", "/nonexistent", ""},
  };
  for (const Case& c : cases) {
    test::StderrCapture capture;
    CommandPipe pipe = open_command_pipe_in("probe #", "in.vrq", c.first_dir, c.path.c_str());
    // A program that is not found yields an empty pipe without a message; telling the user is left
    // to the caller.
    EXPECT_EQ(capture.text(), "") << c.label;
    EXPECT_EQ(bool(pipe), !c.output.empty()) << c.label;
    if (pipe) {
      EXPECT_EQ(read_all(pipe), c.output) << c.label;
    }
  }
}

TEST_F(CommandPipeTest, ProgramBesideTheRunningExecutableWinsOverPath) {
  test::write_file("in.vrq", "x");
  // The process id keeps test processes running at the same time from using each other's script,
  // which lies in the shared folder of the executable.
  const std::string name = "varq-pipe-probe-" + std::to_string(::getpid());
  const std::string beside = executable_dir() + "/" + name;
  test::write_file(beside, "#!/bin/sh\necho beside\n");
  ::chmod(beside.c_str(), 0755);
  const std::string on_path = script("p", name, "echo path");
  const char* old_path = std::getenv("PATH");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // replaced the value.
  const std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", on_path.c_str(), 1);
  CommandPipe pipe = open_command_pipe((name + " #").c_str(), "in.vrq");
  // Reads to the end before the script is deleted, so the shell has finished with the file by
  // then.
  const std::string out = pipe ? read_all(pipe) : "";
  ::unlink(beside.c_str());
  // The same command again, now with the neighbour gone: the lookup has to go on to PATH.
  CommandPipe fallback = open_command_pipe((name + " #").c_str(), "in.vrq");
  const std::string fallback_out = fallback ? read_all(fallback) : "";
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(out, "beside\n");
  EXPECT_EQ(fallback_out, "path\n");
}

TEST_F(CommandPipeTest, CurrentFolderIsNotSearched) {
  test::write_file("in.vrq", "x");
  script(".", "probe", "echo cwd");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (":.:" + dir_ + "/none").c_str(), 1);
  CommandPipe via_dot = open_command_pipe("probe #", "in.vrq");
  ::setenv("PATH", ":", 1);
  CommandPipe via_empty = open_command_pipe("probe #", "in.vrq");
  ::setenv("PATH", saved.c_str(), 1);
  // "." named explicitly on PATH is the user's choice; an empty entry is not.
  EXPECT_TRUE(via_dot);
  EXPECT_FALSE(via_empty);
}

TEST_F(CommandPipeTest, ExitStatusAndOverlongCommands) {
  const std::string bin = script("bin", "fails", "exit 3");
  test::write_file("in.vrq", "x");
  CommandPipe pipe = open_command_pipe_in("fails #", "in.vrq", "", bin.c_str());
  ASSERT_TRUE(pipe);
  // close() returns the raw wait status, not the exit code, so it has to be taken apart with the
  // WIF macros. A second close finds nothing left to wait for and gives -1.
  const int status = pipe.close();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(pipe.close(), -1);

  // Twenty quoted copies of a long name do not fit the command line: refused, not cut.
  const std::string long_name(240, 'n');
  // The file exists, so the refusal below can only come from the length: 20 names of 240
  // characters are 4800 before any quotes. 240 also stays below the usual limit of 255 for a file
  // name.
  test::write_file(long_name, "x");
  std::string tmpl = "fails";
  for (int i = 0; i < 20; ++i) tmpl += " #";
  EXPECT_FALSE(open_command_pipe_in(tmpl.c_str(), long_name.c_str(), "", bin.c_str()));
}

// Callers fail an input whose decoder failed, so every way of ending must come through the shell.
TEST_F(CommandPipeTest, ChildExitTellsHowTheChildEnded) {
  struct Case {
    const char* body;
    ChildExit::Kind kind;
    int code;
    const char* text;
  };
  // In the last row the inner shell dies by signal 11 and the outer one exits normally with 128 +
  // 11 = 139. That has to be reported as killed by the signal, not as an exit with code 139.
  const Case cases[] = {
      {"printf data", ChildExit::Kind::kExited, 0, "exited with code 0"},
      {"exit 1", ChildExit::Kind::kExited, 1, "exited with code 1"},
      {"kill -TERM $$", ChildExit::Kind::kKilled, SIGTERM, "was killed by signal 15"},
      {"kill -KILL $$", ChildExit::Kind::kKilled, SIGKILL, "was killed by signal 9"},
      {"sh -c 'kill -SEGV $$'; exit $?", ChildExit::Kind::kKilled, SIGSEGV,
       "was killed by signal 11"},
  };
  test::write_file("in.vrq", "x");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "child" + std::to_string(n++);
    const std::string bin = script("bin", name, c.body);
    CommandPipe pipe = open_command_pipe_in((name + " #").c_str(), "in.vrq", "", bin.c_str());
    ASSERT_TRUE(pipe) << c.body;
    // Drains the output first; otherwise the child could be ended by a broken pipe instead of the
    // way the case asks for.
    read_all(pipe);
    const ChildExit exit = pipe.close_child();
    EXPECT_EQ(exit.kind, c.kind) << c.body;
    EXPECT_EQ(exit.code, c.code) << c.body;
    EXPECT_EQ(exit.succeeded(), c.kind == ChildExit::Kind::kExited && c.code == 0) << c.body;
    EXPECT_EQ(describe_child_exit(exit).rfind(c.text, 0), 0u) << describe_child_exit(exit);
    // The first call hands out the result and empties the pipe, so asking again must not repeat an
    // old success.
    EXPECT_EQ(pipe.close_child().kind, ChildExit::Kind::kNotRun);
  }
  EXPECT_EQ(describe_child_exit(ChildExit{}), "did not run");
}

}  // namespace
}  // namespace varq

// An installed tree works on its own: the programs and pages are where a prefix puts them, and
// the installed levelscan and peakhist find the installed vqpdec with the build tree off PATH.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using varq::test::RunResult;

const char* const kPrograms[] = {"vqpenc", "vqpdec", "levelscan", "peakhist"};
constexpr const char* kSystemPath = "PATH=/usr/bin:/bin";

std::string build_dir() {
  return fs::path(VARQ_BIN_DIR).parent_path().string();
}

// One second of a 440 Hz tone at half scale: enough for a measurable loudness.
std::vector<int16_t> tone() {
  std::vector<int16_t> pcm;
  for (int i = 0; i < 44100; ++i) {
    const auto v = int16_t(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    pcm.push_back(v);
    pcm.push_back(v);
  }
  return pcm;
}

// Runs an installed program in `dir` with nothing of the build tree on PATH.
RunResult run_installed(const std::string& dir, const std::string& prefix,
                        const std::string& command) {
  return varq::test::run_shell("cd '" + dir + "' && env " + kSystemPath + " '" + prefix + "/bin/" +
                               command);
}

// Each test installs into its own scratch folder, so that tests run in parallel stay apart.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        varq::test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    prefix_ = root_ + "/prefix";
    install_ = varq::test::run({VARQ_CMAKE, "--install", build_dir(), "--prefix", prefix_});
  }
  std::string root_, prefix_;
  RunResult install_;
};

TEST_F(Installed, PutsProgramsAndPagesUnderThePrefix) {
  ASSERT_EQ(install_.exit_code, 0) << install_.out << install_.err;
  for (const char* p : kPrograms) {
    const fs::path bin = fs::path(prefix_) / "bin" / p;
    EXPECT_TRUE(fs::exists(bin)) << bin;
    EXPECT_NE(fs::status(bin).permissions() & fs::perms::owner_exec, fs::perms::none) << bin;
    EXPECT_TRUE(fs::exists(fs::path(prefix_) / "share/man/man1" / (std::string(p) + ".1"))) << p;
  }
}

TEST_F(Installed, ProgramsWorkTogetherWithoutTheBuildTree) {
  ASSERT_EQ(install_.exit_code, 0) << install_.err;
  const std::string dir = root_ + "/work";
  fs::create_directories(dir);
  varq::test::write_file(dir + "/song.wav", varq::test::make_wave(tone()));

  const RunResult enc = run_installed(dir, prefix_, "vqpenc' --silent song.wav song.vrq");
  ASSERT_EQ(enc.exit_code, 0) << enc.err;

  const RunResult scan = run_installed(dir, prefix_, "levelscan' --auto song.vrq");
  EXPECT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_NE(scan.out.find("song.vrq"), std::string::npos) << scan.out;
  EXPECT_EQ(scan.err.find("Can't decode"), std::string::npos) << scan.err;
  const std::vector<uint8_t> header = varq::test::read_file(dir + "/song.vrq");
  ASSERT_GE(header.size(), 20u);
  EXPECT_TRUE(header[12] != 0 || header[13] != 0) << "no title peak was stored";

  // peakhist's own exit status is gnuplot's; its data files show that the stream was decoded.
  const RunResult hist = run_installed(dir, prefix_, "peakhist' song.vrq");
  EXPECT_EQ(hist.err.find("Can't decode"), std::string::npos) << hist.err;
  EXPECT_GT(varq::test::read_file(dir + "/results/song").size(), 1000u) << hist.err;
}

// File managers and players that ask the shared MIME database know the streams by name and, for
// version 7, by their first bytes.
TEST_F(Installed, MimeDatabaseKnowsTheStreams) {
  ASSERT_EQ(install_.exit_code, 0) << install_.err;
  if (!varq::test::have_tool("xdg-mime") || !varq::test::have_tool("mimetype"))
    GTEST_SKIP() << "xdg-mime or mimetype (xdg-utils, libfile-mimeinfo-perl) not installed";
  ASSERT_TRUE(fs::exists(prefix_ + "/share/mime/packages/varq.xml"));
  const std::string dir = root_ + "/files";
  fs::create_directories(dir);
  varq::test::write_file(dir + "/named.vqp", std::string("no magic here"));
  varq::test::write_file(dir + "/unnamed", std::string("VQX\x07", 4) + std::string(60, '\0'));
  for (const char* name : {"named.vqp", "unnamed"}) {
    const RunResult r = varq::test::run_shell("XDG_DATA_DIRS='" + prefix_ +
                                              "/share:/usr/share' xdg-mime query filetype '" + dir +
                                              "/" + name + "'");
    EXPECT_EQ(r.out, "audio/x-varq\n") << name << ": " << r.err;
  }
}

// bash-completion finds the installed completions by program name and completes a profile.
TEST_F(Installed, BashCompletesOptionsOfTheInstalledPrograms) {
  ASSERT_EQ(install_.exit_code, 0) << install_.err;
  const char* loader = "/usr/share/bash-completion/bash_completion";
  if (!fs::exists(loader)) GTEST_SKIP() << "bash-completion not installed";
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"vqpenc --sta", "--standard"},
      {"vqpenc --nmt ", ""},  // a value follows
      {"vqpdec --raw", "--raw --raw-be --raw-le"},
      {"levelscan --listallr", "--listallreport"},
  };
  for (const Case& c : cases) {
    const std::string script = std::string("source ") + loader +
                               "; read -ra COMP_WORDS <<<\"$LINE\"; [[ $LINE == *\" \" ]] && "
                               "COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                               "__load_completion \"${COMP_WORDS[0]}\" || exit 3; "
                               "_varq_complete \"${COMP_WORDS[0]}\"; echo \"${COMPREPLY[*]}\"";
    const RunResult r = varq::test::run_shell(
        "cd '" + root_ + "' && env PATH='" + prefix_ + "/bin:/usr/bin:/bin' XDG_DATA_DIRS='" +
        prefix_ + "/share' LINE='" + c.line + "' bash --norc -c '" + script + "'");
    EXPECT_EQ(r.exit_code, 0) << c.line << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.line << ": " << r.err;
  }
}

}  // namespace

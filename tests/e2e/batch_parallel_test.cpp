// The README's GNU parallel command, run as written on this machine alone: every input becomes a
// stream that decodes to its length, no input is touched, and the job log shows what failed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using varq::test::RunResult;

// The fenced block that follows the README's marker of this test, without its `hosts=` line.
std::string documented_command() {
  std::ifstream readme(std::string(VARQ_SOURCE_DIR) + "/README.md");
  std::string line, block;
  bool marked = false, inside = false;
  while (std::getline(readme, line)) {
    if (line.find("tests/e2e/batch_parallel_test.cpp") != std::string::npos) marked = true;
    if (!marked) continue;
    if (line.rfind("```", 0) == 0) {
      if (inside) return block;
      inside = true;
      continue;
    }
    if (inside && line.rfind("hosts=", 0) != 0) block += line + "\n";
  }
  return {};
}

std::vector<int16_t> tone(int frames, double hz) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < frames; ++i) {
    const auto v = int16_t(9000 * std::sin(2 * M_PI * hz * i / 44100.0));
    pcm.push_back(v);
    pcm.push_back(int16_t(-v));
  }
  return pcm;
}

TEST(BatchParallel, DocumentedCommandEncodesEveryFileAndLogsFailures) {
  if (!varq::test::have_tool("parallel")) GTEST_SKIP() << "GNU parallel not installed";
  const std::string command = documented_command();
  ASSERT_NE(command.find("parallel"), std::string::npos) << "README block not found";

  const std::string dir = varq::test::scratch_dir("BatchParallel");
  fs::create_directories(dir + "/music/Disc 1");
  struct Input {
    std::string name;
    int frames;
  } inputs[] = {{"music/a.wav", 44100}, {"music/Disc 1/b c.wav", 1153}, {"music/d.wav", 30000}};
  for (const Input& in : inputs)
    varq::test::write_file(dir + "/" + in.name, varq::test::make_wave(tone(in.frames, 330)));
  varq::test::write_file(dir + "/music/broken.wav", std::string("RIFF....WAVEjunk"));

  varq::test::write_file(dir + "/encode.sh", command);
  const std::string bin = fs::path(varq::test::program("vqpenc")).parent_path().string();
  const std::string run_it =
      "cd '" + dir + "' && PATH='" + bin + "':\"$PATH\" hosts=: bash encode.sh";
  const RunResult r = varq::test::run_shell(run_it);
  EXPECT_NE(r.exit_code, 0) << "the broken input must make the run fail";

  for (const Input& in : inputs) {
    const std::string stem = in.name.substr(0, in.name.size() - 4);
    EXPECT_TRUE(fs::exists(dir + "/" + in.name)) << "input gone: " << in.name;
    const RunResult dec =
        varq::test::run_program("vqpdec", {"--silent", "--raw", dir + "/" + stem + ".vrq", "-"});
    EXPECT_EQ(dec.exit_code, 0) << in.name << ": " << dec.err;
    EXPECT_EQ(dec.out.size(), size_t(in.frames) * 4) << in.name;
  }
  EXPECT_FALSE(fs::exists(dir + "/music/broken.vrq"));

  // One log row per input; only the broken one has a non-zero exit status (column 7).
  std::ifstream log(dir + "/encode.log");
  std::string row;
  std::getline(log, row);  // heading
  int rows = 0, failed = 0;
  while (std::getline(log, row)) {
    std::istringstream fields(row);
    std::string field;
    for (int i = 0; i < 7; ++i) std::getline(fields, field, '\t');
    ++rows;
    if (field != "0") {
      ++failed;
      EXPECT_NE(row.find("broken.wav"), std::string::npos) << row;
    }
  }
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(failed, 1);

  // Run again: the finished files are not encoded again, the failed one is retried.
  const auto before = fs::last_write_time(dir + "/music/a.vrq");
  varq::test::run_shell(run_it);
  EXPECT_EQ(fs::last_write_time(dir + "/music/a.vrq"), before);
}

}  // namespace

/*
 * Holds what the peakhist tests share: shell quoting, a test signal, parsing of result files, and
 * the fixture. SetUp() fixes dir_, and path(), write(), result() and run() work relative to it, so
 * it must have run before them. run() changes into that folder first, which makes input names
 * relative and puts "results" there.
 */
#include "peakhist_fixture.h"

#include <cmath>
#include <filesystem>
#include <numbers>

namespace varq::clip::test {

std::string sh_word(const std::string& text) {
  std::string word = "'";
  // A single quote cannot occur inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::vector<int16_t> clipped_sine(std::size_t frames, double amplitude) {
  std::vector<int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    // 441 Hz at 44100 Hz makes a period of 100 frames, so frame 25 falls on the crest.
    double s = amplitude * 32767.0 * std::sin(2 * std::numbers::pi * 441.0 * i / 44100.0);
    // Clamping has to come before the narrowing: at amplitude 1.6 the crest is about 52427, which
    // does not fit 16 bits.
    auto v = static_cast<int16_t>(std::lround(std::clamp(s, -32768.0, 32767.0)));
    samples.push_back(v);
    samples.push_back(v);
  }
  return samples;
}

std::vector<std::string> data_lines(const std::string& xmgr_text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (int skipped = 0; skipped < 331 && pos != std::string::npos; ++skipped)
    pos = xmgr_text.find('\n', pos) + 1;
  while (pos < xmgr_text.size()) {
    std::size_t end = xmgr_text.find('\n', pos);
    lines.push_back(xmgr_text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

void PeakhistTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Named after the running test, so that tests do not find each other's results.
  dir_ = varq::test::scratch_dir(std::string("peakhist_") + info->name());
}

std::string PeakhistTest::result(const std::string& name) const {
  auto bytes = varq::test::read_file(path("results/" + name));
  return {bytes.begin(), bytes.end()};
}

void PeakhistTest::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  varq::test::write_file(path(name), bytes);
}

RunResult PeakhistTest::run(const std::vector<std::string>& inputs, const std::string& prefix,
                            const std::string& suffix, const std::string& program) const {
  // Folder, program and inputs are quoted, but prefix and suffix are left to the shell, so they
  // can hold assignments, pipes or redirections.
  std::string command = "cd " + sh_word(dir_) + " && " + prefix + " " +
                        sh_word(program.empty() ? varq::test::program("peakhist") : program);
  for (const std::string& input : inputs) command += " " + sh_word(input);
  return varq::test::run_shell(command + " " + suffix);
}

std::string PeakhistTest::lone_peakhist(const std::string& folder) const {
  std::filesystem::create_directories(path(folder));
  std::string copy = path(folder + "/peakhist");
  std::filesystem::copy_file(varq::test::program("peakhist"), copy,
                             std::filesystem::copy_options::overwrite_existing);
  return copy;
}

}  // namespace varq::clip::test

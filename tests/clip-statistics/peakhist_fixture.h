#pragma once
// Runs peakhist in a scratch folder of its own, where it makes "results".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq::clip::test {

using varq::test::RunResult;

// The name as one /bin/sh word.
std::string sh_word(const std::string& text);

// A stereo sine of `frames` pairs, `amplitude` times full scale, clipped to 16 bits.
std::vector<int16_t> clipped_sine(std::size_t frames, double amplitude);

// Lines of a result file after the 331-line ACE/gr head.
std::vector<std::string> data_lines(const std::string& xmgr_text);

class PeakhistTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string result(const std::string& name) const;
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;

  // Runs peakhist (or `program`) with the inputs; `prefix` goes before the command, e.g. an
  // environment setting, `suffix` after it, e.g. a redirection.
  RunResult run(const std::vector<std::string>& inputs, const std::string& prefix = "",
                const std::string& suffix = "", const std::string& program = "") const;

  // A copy of peakhist in a folder of its own, so that no vqpdec lies beside it.
  std::string lone_peakhist(const std::string& folder) const;

  std::string dir_;
};

}  // namespace varq::clip::test

// Agreement with an established implementation (to its printed digits) on a few pairs of the
// validation set, where the set is present beside the source tree (VARQ_QUALITY_SET names
// another place).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "quality/meter.h"
#include "support/test_support.h"

namespace varq::quality {
namespace {

std::string validation_set() {
  if (const char* env = std::getenv("VARQ_QUALITY_SET")) return env;
  return std::string(VARQ_SOURCE_DIR) + "/../shared/quality";
}

TEST(QualityValidationSet, AgreesOnPairsOfTwoReferencesAndTheirOrder) {
  const std::string set = validation_set();
  if (!std::filesystem::exists(set + "/pairs/orch_a.flac")) GTEST_SKIP() << "no set at " << set;
  if (!test::have_tool("flac")) GTEST_SKIP() << "no flac";
  const std::string dir = test::scratch_dir("QualityValidationSet");
  auto decode = [&](const std::string& name, Audio& a) {
    const std::string wav = dir + "/" + name + ".wav";
    auto r = test::run({"flac", "-s", "-d", "-f", "-o", wav, set + "/pairs/" + name + ".flac"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    ASSERT_TRUE(read_wave(wav, a, error)) << error;
  };
  // Grades of the established implementation, from the worst to the best. The speech has
  // pauses where the decoded test is digital silence.
  const struct {
    const char* reference;
    std::vector<std::pair<const char*, double>> pairs;
  } sets[] = {
      {"orch_a",
       {{"mp3_96", -2.500},
        {"noise_m50", -1.711},
        {"varq_standard", -0.360},
        {"opus_160", -0.072}}},
      {"speech_f", {{"mp3_96", -1.265}, {"varq_radio", -0.582}, {"varq_standard", -0.154}}},
  };
  for (const auto& set_of : sets) {
    Audio ref;
    decode(set_of.reference, ref);
    double last = -5;
    for (const auto& [how, odg] : set_of.pairs) {
      Audio test;
      decode(std::string(set_of.reference) + "." + how, test);
      MeterResult r;
      std::string error;
      ASSERT_TRUE(measure(ref, test, {}, r, error)) << error;
      EXPECT_NEAR(r.odg, odg, 0.002) << set_of.reference << "." << how;
      EXPECT_GT(r.odg, last) << set_of.reference << "." << how;
      last = r.odg;
    }
  }
}

}  // namespace
}  // namespace varq::quality

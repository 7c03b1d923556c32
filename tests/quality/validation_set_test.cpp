// Agreement with an established implementation on a few pairs of the validation set, where
// the set is present beside the source tree (VARQ_QUALITY_SET names another place).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "quality/meter.h"
#include "support/test_support.h"

namespace varq::quality {
namespace {

std::string validation_set() {
  if (const char* env = std::getenv("VARQ_QUALITY_SET")) return env;
  return std::string(VARQ_SOURCE_DIR) + "/../shared/quality";
}

TEST(QualityValidationSet, AgreesOnOneReferencesPairsAndTheirOrder) {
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
  Audio ref;
  decode("orch_a", ref);
  // Grades of the established implementation, from the worst to the best.
  const struct {
    const char* how;
    double odg;
  } pairs[] = {
      {"mp3_96", -2.500}, {"noise_m50", -1.711}, {"varq_standard", -0.360}, {"opus_160", -0.072}};
  double last = -5;
  for (const auto& p : pairs) {
    Audio test;
    decode(std::string("orch_a.") + p.how, test);
    MeterResult r;
    std::string error;
    ASSERT_TRUE(measure(ref, test, {}, r, error)) << error;
    EXPECT_NEAR(r.odg, p.odg, 0.10) << p.how;
    EXPECT_GT(r.odg, last) << p.how;
    last = r.odg;
  }
}

}  // namespace
}  // namespace varq::quality

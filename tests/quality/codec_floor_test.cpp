// Holds the encoder's sound to a floor: music through vqpenc --standard and vqpdec must keep
// an objective grade well above what a broken model gives.
#include <gtest/gtest.h>

#include "quality/meter.h"
#include "support/dense_music.h"
#include "support/test_support.h"

namespace varq::quality {
namespace {

// Today the excerpt grades about -0.1 at --standard (-0.5 at --radio, -0.68 before the model
// was retuned); the margin leaves room for tuning, not for a fault that wrecks the sound.
constexpr double kStandardFloor = -0.65;

TEST(QualityFloor, StandardProfileKeepsMusicAboveTheFloor) {
  const std::string dir = test::scratch_dir("QualityFloor");
  test::write_file(dir + "/music.wav", test::make_wave(test::dense_music(4.0, 48000), 48000));
  auto enc = test::run_program("vqpenc",
                               {"--silent", "--standard", dir + "/music.wav", dir + "/music.vrq"});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  auto dec = test::run_program("vqpdec", {dir + "/music.vrq", dir + "/decoded.wav"});
  ASSERT_EQ(dec.exit_code, 0) << dec.err;
  Audio ref, test;
  std::string error;
  ASSERT_TRUE(read_wave(dir + "/music.wav", ref, error)) << error;
  ASSERT_TRUE(read_wave(dir + "/decoded.wav", test, error)) << error;
  MeterResult r;
  ASSERT_TRUE(measure(ref, test, {}, r, error)) << error;
  RecordProperty("odg", std::to_string(r.odg));
  EXPECT_GT(r.odg, kStandardFloor);
}

}  // namespace
}  // namespace varq::quality

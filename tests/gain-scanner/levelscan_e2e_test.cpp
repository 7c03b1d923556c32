// Real streams: levelscan --auto writes gains that the decoder then applies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gain-scanner/levelscan_fixture.h"

namespace varq::gain::test {
namespace {

using varq::test::program;
using varq::test::run;

// Sums the squares of 16-bit samples in host byte order; an odd last byte is dropped. Two outputs
// with equally many samples can then be compared by the ratio of their sums.
double energy(const std::vector<uint8_t>& raw) {
  double sum = 0.0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, &raw[i], 2);
    sum += double(s) * s;
  }
  return sum;
}

TEST(LevelscanEndToEnd, DecoderPlaysAtTheGainThatWasWritten) {
  const std::string dir = varq::test::scratch_dir("gain-e2e");
  struct Case {
    const char* name;
    double amplitude;
  };
  const Case cases[] = {{"loud", 12000.0}, {"quiet", 1500.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir + "/" + c.name + ".wav", vrq = dir + "/" + c.name + ".vrq";
    varq::test::write_file(wav, varq::test::make_wave(stereo_sine(3 * 44100, 1000.0, c.amplitude)));
    auto enc = run({program("vqpenc"), "--silent", wav, vrq});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;

    auto scan = run({program("levelscan"), "--auto", vrq});
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
    const StoredFields f = stored_fields(varq::test::read_file(vrq));
    // A gain of zero would let the last check pass even if the decoder ignored --gain.
    EXPECT_NE(f.title_gain, 0);
    EXPECT_EQ(f.album_gain, f.title_gain);
    EXPECT_NEAR(f.title_peak, c.amplitude, 0.03 * c.amplitude);
    EXPECT_EQ(f.album_peak, f.title_peak);
    // The peak divided by 1.18 and cut to a whole number: a peak of 12000 gives 10169.
    EXPECT_EQ(f.max_level, uint16_t(f.title_peak / 1.18));

    const std::string plain_raw = dir + "/plain.raw", gained_raw = dir + "/gained.raw";
    ASSERT_EQ(
        run({program("vqpdec"), "--silent", "--overwrite", "--raw", vrq, plain_raw}).exit_code, 0);
    ASSERT_EQ(
        run({program("vqpdec"), "--silent", "--overwrite", "--gain", "2", "--raw", vrq, gained_raw})
            .exit_code,
        0);
    // Energy grows with the square of the amplitude, so the root gives the amplitude ratio that 20
    // * log10 expects. A stored gain of -600 is -6.00 dB and should show as a ratio near 0.501.
    const double ratio = std::sqrt(energy(varq::test::read_file(gained_raw)) /
                                   energy(varq::test::read_file(plain_raw)));
    EXPECT_NEAR(20.0 * std::log10(ratio), f.title_gain / 100.0, 0.02);
  }
}

}  // namespace
}  // namespace varq::gain::test

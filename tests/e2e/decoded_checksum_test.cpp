// vqpdec's output on the encoder's own streams of generated music, byte for byte, at every quality
// step and at the three sample rates: these are the streams users have, with their mixes of
// stereo modes, noise substitution and dense allocations. They are made with the classic model,
// whose streams stay as they were (stream_checksums.txt pins them), so a change here is a change
// of the decoder. A speed-up that alters a
// single sample fails; on a deliberate change the failure prints the new table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/dense_music.h"
#include "support/test_support.h"

namespace varq::test {
namespace {

struct Case {
  uint32_t rate;
  int quality;
  const char* options;
  uint64_t expected;
};

// Taken with the decoder from before its speed work, which later builds must keep.
const Case kCases[] = {
    {44100, 0, "", 0xDF404CBFEF3D7E7B},
    {44100, 1, "", 0x574B7E09203110CA},
    {44100, 2, "", 0xD2CE8D273C397088},
    {44100, 3, "", 0x49B726F1F6D67EC7},
    {44100, 4, "", 0x1186AEE3F118FFA6},
    {44100, 5, "", 0x7F935C9F7FF4EB0F},
    {44100, 6, "", 0xC933F897EBF1903E},
    {44100, 7, "", 0x3452B19C8FC30D0F},
    {44100, 8, "", 0x7E9BFE922D7A53CD},
    {44100, 9, "", 0x2EAEAE91C706B977},
    {44100, 10, "", 0x84F4629CB5591D0E},
    {32000, 5, "", 0x3E6346EF2C4DB4CA},
    {48000, 5, "", 0x3959BACF48BF0D2D},
    {44100, 5, "--ms 3", 0x3DCC1B74EA599583},
    {44100, 5, "--ms 0 --pns 0.8", 0xC3EB31D394A41B48},
};

TEST(DecodedChecksum, EncoderStreamsDecodeAsRecorded) {
  const std::string dir = scratch_dir("DecodedChecksum");
  std::string table;
  bool all_equal = true;
  uint32_t made_rate = 0;
  int n = 0;
  for (const Case& c : kCases) {
    const std::string wav = dir + "/music" + std::to_string(c.rate) + ".wav";
    if (made_rate != c.rate) write_file(wav, make_wave(dense_music(3.0, c.rate), c.rate));
    made_rate = c.rate;
    const std::string stem = dir + "/" + std::to_string(n++);
    // Standard input keeps the scratch path out of the tags guessed from the file name.
    const RunResult enc = run_shell(
        "'" + program("vqpenc") + "' --silent --model classic --quality " +
        std::to_string(c.quality) + " " + c.options + " - '" + stem + ".vrq' < '" + wav + "'");
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    const RunResult dec = run_program("vqpdec", {"--silent", stem + ".vrq", stem + ".wav"});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;
    const uint64_t sum = fnv1a(read_file(stem + ".wav"));
    char line[128];
    std::snprintf(line, sizeof line, "    {%u, %d, \"%s\", 0x%016" PRIX64 "},\n", c.rate, c.quality,
                  c.options, sum);
    table += line;
    if (sum != c.expected) {
      all_equal = false;
      ADD_FAILURE() << c.rate << " Hz, quality " << c.quality << " " << c.options
                    << ": decoded output differs from the recorded one";
    }
  }
  if (!all_equal) std::printf("Checksums of this build:\n%s", table.c_str());
}

}  // namespace
}  // namespace varq::test

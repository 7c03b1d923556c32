// The README's everyday lines, run in order in a fresh folder as a new user would: each one
// succeeds, and no file the user brought is changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using varq::test::RunResult;

// The lines of the first shell block below `heading`, without their comments.
std::vector<std::string> readme_lines(const std::string& heading) {
  std::ifstream readme(std::string(VARQ_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  std::string line;
  bool under = false, inside = false;
  while (std::getline(readme, line)) {
    // The whole line must equal the heading, so the batch caller passes its introducing sentence
    // with the colon included. The flag stays set afterwards, which makes the next fence the start
    // of the block.
    if (line == heading) under = true;
    if (!under) continue;
    // Only the start of the line is compared, so a fence with a language name opens the block too.
    // The second fence ends the reading.
    if (line.rfind("```", 0) == 0) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (!inside) continue;
    const size_t comment = line.find(" #");
    // Cuts the comment and the padding before it: in "cmd  # note" the match is at 4, the last
    // non-space at 2, so erasing starts at 3 and leaves "cmd". If nothing but spaces precedes the
    // "#", npos + 1 wraps to 0 and the emptied line is dropped below.
    if (comment != std::string::npos) line.erase(line.find_last_not_of(' ', comment) + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<int16_t> music(int frames) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    // The three amplitudes add up to at most 11500, well inside the int16_t range, so the casts
    // below cannot overflow.
    const double v = 7000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 331 * t) +
                     1500 * std::sin(2 * M_PI * 1760 * t * (1 + 0.01 * std::sin(5 * t)));
    pcm.push_back(int16_t(v));
    pcm.push_back(int16_t(0.8 * v));
  }
  return pcm;
}

TEST(EverydayUse, ReadmeLinesInOrderKeepEveryOriginal) {
  for (const char* tool : {"flac", "gnuplot"})
    if (!varq::test::have_tool(tool)) GTEST_SKIP() << tool << " not installed";
  const std::string dir = varq::test::scratch_dir("EverydayUse");
  varq::test::write_file(dir + "/song.wav", varq::test::make_wave(music(3 * 44100)));
  ASSERT_EQ(varq::test::run_shell("cd '" + dir + "' && flac -s -o song.flac song.wav").exit_code,
            0);
  fs::create_directories(dir + "/album");
  fs::create_directories(dir + "/music/live");
  // The spaces in the album names make a README line that forgets to quote a file name fail here.
  for (const char* name : {"album/01 a.wav", "album/02 b.wav", "music/x.wav", "music/live/y.wav"})
    varq::test::write_file(dir + "/" + name, varq::test::make_wave(music(44100)));
  const std::vector<std::string> originals = {"song.wav", "song.flac", "album/01 a.wav",
                                              "music/x.wav", "music/live/y.wav"};
  // Taken before any README line runs, and matched to `originals` by index in the final check.
  std::vector<uint64_t> sums;
  for (const std::string& f : originals)
    sums.push_back(varq::test::fnv1a(varq::test::read_file(dir + "/" + f)));

  std::vector<std::string> lines = readme_lines("## Everyday use");
  const std::vector<std::string> batch =
      readme_lines("Encode a folder of WAVE and FLAC files on every core (one file per job):");
  lines.insert(lines.end(), batch.begin(), batch.end());
  // A heading that was reworded in the README yields no lines, and the loop below would then pass
  // with little or nothing run.
  ASSERT_GE(lines.size(), 6u);
  const std::string bin = fs::path(varq::test::program("vqpenc")).parent_path().string();
  // Each line gets a shell of its own, so the folder and PATH are set every time; files carry over
  // from one line to the next, shell variables do not. The copy is by value because the player may
  // be replaced in it.
  for (std::string line : lines) {
    if (line.find("http://") != std::string::npos) continue;  // no web server here
    const size_t player = line.find("aplay");
    // Everything from the player's name on is replaced, its options included, so "... | aplay -"
    // becomes "... | wc -c", which reads the stream to its end without needing a sound device.
    if (player != std::string::npos) line.replace(player, std::string::npos, "wc -c");
    const RunResult r =
        varq::test::run_shell("cd '" + dir + "' && export PATH='" + bin + "':\"$PATH\" && " + line);
    EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.err;
  }

  for (size_t i = 0; i < originals.size(); ++i)
    EXPECT_EQ(varq::test::fnv1a(varq::test::read_file(dir + "/" + originals[i])), sums[i])
        << originals[i] << " was changed";
  for (const char* made : {"song.vrq", "song.flac.vrq", "streams/01 a.vrq", "streams/02 b.vrq",
                           "decoded.wav", "out.wav", "music/x.vrq", "music/live/y.vrq"})
    EXPECT_TRUE(fs::exists(dir + "/" + made)) << made;
}

}  // namespace

// An album as a user treats it: encode the tracks, let levelscan measure and store the gains,
// play them back at title and album gain with and without clip prevention, and look at the
// sample statistics with peakhist.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/qa_audio.h"
#include "support/test_support.h"

namespace varq::qa {
namespace {

using varq::test::file_exists;
using varq::test::have_tool;
using varq::test::program;
using varq::test::read_file;
using varq::test::run;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

// Gains are signed and in hundredths of a dB, as the playback check below divides them by 2000 for
// a power of ten: 600 means 6 dB, a factor of about 2.
struct StoredGains {
  uint16_t title_peak = 0, album_peak = 0;
  int16_t title_gain = 0, album_gain = 0;
};

StoredGains stored(const std::string& path) {
  const std::vector<uint8_t> h = read_file(path);
  // Little-endian: bytes 38 FF give 0xFF38, which the cast to int16_t below turns into -200, or -2
  // dB. at() throws on a file that is too short, so the test fails instead of reading past the
  // end.
  auto u16 = [&](size_t at) { return uint16_t(h.at(at) | (h.at(at + 1) << 8)); };
  // In the file each peak is followed by its gain, title before album, while the struct holds both
  // peaks first; hence the offsets 12, 16, 14, 18.
  return {u16(12), u16(16), int16_t(u16(14)), int16_t(u16(18))};
}

// A track at `level` of the test signal.
std::vector<uint8_t> track(double level, uint64_t frames) {
  std::vector<int16_t> pcm;
  for (uint64_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) pcm.push_back(int16_t(std::lround(level * music(i, c, 44100))));
  return varq::test::make_wave(pcm);
}

class QaAlbum : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_dir("qa_album"); }
  // Tracks are encoded on demand: each test needs only some of them.
  void encode(std::initializer_list<int> tracks) {
    // Indexed like `names_`. Tracks 0 and 1 differ by a factor of 8, about 18 dB, which the gain
    // comparison relies on.
    const double levels[] = {0.1, 0.8, 0.4, 0.6};
    for (int k : tracks) {
      write_file(dir_ + "/" + names_[k] + ".wav", track(levels[k], 15000));
      // No output name is given: the encoder has to put the stream beside its input, where
      // stream() looks for it. A failed ASSERT leaves only this helper, so callers wrap it in
      // ASSERT_NO_FATAL_FAILURE to stop as well.
      const RunResult r = run({program("vqpenc"), "--silent", dir_ + "/" + names_[k] + ".wav"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
  }
  std::string stream(int k) const { return dir_ + "/" + names_[k] + ".vrq"; }
  // Decodes track `k` to standard output with the extra options placed before the file names. The
  // exit status is checked with EXPECT because ASSERT needs a function that returns void.
  std::vector<int16_t> play(int k, std::vector<std::string> options) const {
    std::vector<std::string> argv = {program("vqpdec"), "--silent"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(stream(k));
    argv.push_back("-");
    const RunResult r = run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return decoded_pairs(std::vector<uint8_t>(r.out.begin(), r.out.end()));
  }
  std::string dir_;
  // The first three share one album and the last has its own, which gives levelscan two groups to
  // tell apart. The quotes in the third name go through run() as a plain argument; the test that
  // builds a shell line uses only the first two.
  const std::string names_[4] = {"Artist -- Album -- [01] Quiet", "Artist -- Album -- [02] Loud",
                                 "Artist -- Album -- [03] Middle's \"Song\"",
                                 "Other -- Single -- [01] Hit"};
};

TEST_F(QaAlbum, LevelscanStoresGainsThatPlaybackApplies) {
  ASSERT_NO_FATAL_FAILURE(encode({0, 1, 2, 3}));
  std::vector<std::string> argv = {program("levelscan"), "--auto"};
  for (int k = 0; k < 4; ++k) argv.push_back(stream(k));
  const RunResult scan = run(argv);
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_NE(scan.out.find(" -- Album\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find(" -- Single\n"), std::string::npos) << scan.out;

  const StoredGains g[] = {stored(stream(0)), stored(stream(1)), stored(stream(2)),
                           stored(stream(3))};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(g[k].album_gain, g[0].album_gain) << k;  // one album
    EXPECT_EQ(g[k].album_peak, g[1].album_peak) << k;  // its loudest track
  }
  // The levels are about 18 dB apart, so asking for more than 10 dB leaves room for the loudness
  // measure to differ from plain amplitude.
  EXPECT_GT(g[0].title_gain, g[1].title_gain + 1000);  // the quiet track is raised most
  EXPECT_EQ(g[3].album_gain, g[3].title_gain);         // a single is its own album

  struct Case {
    int track;
    const char* mode;
    int16_t gain;
  };
  // Mode "2" is expected to apply the title gain and "3" the album gain. Track 0 is played with
  // both, since its two gains should differ clearly.
  const Case cases[] = {{0, "2", g[0].title_gain},
                        {0, "3", g[0].album_gain},
                        {1, "2", g[1].title_gain},
                        {3, "3", g[3].album_gain}};
  // Indexed by track number; the empty entry keeps track 3 in its place, as no case plays track 2.
  const std::vector<int16_t> plain[] = {play(0, {}), play(1, {}), {}, play(3, {})};
  for (const Case& c : cases) {
    const double ratio = rms(play(c.track, {"--gain", c.mode})) / rms(plain[c.track]);
    // A stored gain of 1000 is 10 dB and must scale the level by 10^0.5, about 3.16. The tolerance
    // is absolute, not relative to the ratio.
    EXPECT_NEAR(ratio, std::pow(10.0, c.gain / 2000.0), 0.01) << c.track << " --gain " << c.mode;
  }
}

TEST_F(QaAlbum, ClipPreventionKeepsALoudGainInRange) {
  ASSERT_NO_FATAL_FAILURE(encode({1}));
  // A title gain of +12 dB drives the loud track far past full scale.
  ASSERT_EQ(run({program("levelscan"), "--auto", stream(1)}).exit_code, 0);
  // Must come after --auto, which stores a title gain of its own and would replace the 12 dB.
  ASSERT_EQ(run({program("levelscan"), "12", stream(1)}).exit_code, 0);
  // Run without --silent, because the messages on standard error are what is checked; the samples
  // themselves are discarded.
  const RunResult clipped = run({program("vqpdec"), "--gain", "2", stream(1), "/dev/null"});
  EXPECT_NE(clipped.err.find("Overdrives, maximum level"), std::string::npos) << clipped.err;
  const RunResult damped =
      run({program("vqpdec"), "--gain", "2", "--prev", stream(1), "/dev/null"});
  EXPECT_EQ(damped.err.find("Overdrives"), std::string::npos) << damped.err;
  EXPECT_NE(damped.err.find("ClipDamp"), std::string::npos) << damped.err;
}

TEST_F(QaAlbum, PeakhistPlotsTheDecodedTracks) {
  if (!have_tool("gnuplot")) GTEST_SKIP() << "needs gnuplot";
  ASSERT_NO_FATAL_FAILURE(encode({0, 1}));
  // peakhist writes its results folder into the current directory, hence the cd. Single quotes are
  // enough for these two names, which contain spaces and brackets but no apostrophe.
  const RunResult r = varq::test::run_shell("cd '" + dir_ + "' && '" + program("peakhist") + "' " +
                                            "'" + names_[0] + ".vrq' '" + names_[1] + ".vrq'");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int k = 0; k < 2; ++k) {
    for (const char* suffix : {"", ".xmgr-1", ".xmgr-2"})
      EXPECT_TRUE(file_exists(dir_ + "/results/" + names_[k] + suffix)) << names_[k] << suffix;
  }
  // The plot is named after the album part that both track names share.
  const std::vector<uint8_t> image = read_file(dir_ + "/results/Album.png");
  // Guards the four-byte read below against a missing or truncated image.
  ASSERT_GE(image.size(), 4u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "\x89PNG");
}

}  // namespace
}  // namespace varq::qa

// levelscan --auto through a stand-in decoder: measuring, album groups and header patching.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>

#include "gain-scanner/levelscan_fixture.h"
#include "gain-scanner/loudness.h"

namespace varq::gain::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What the engine makes of decoded half-scale PCM, titles fed one after another.
struct Expected {
  std::vector<float> titles;
  float album = 0.0f;
};
// The title value is read after each feed and the album value once at the end, so the meter must
// see the titles of one album in order and nothing else. A second album needs a second call, which
// starts with a fresh meter.
Expected measure(const std::vector<std::vector<int16_t>>& titles) {
  auto m = std::make_unique<LoudnessMeter>();
  EXPECT_TRUE(loudness_reset(*m, 44100.0L));
  Expected e;
  for (const auto& pcm : titles) {
    std::vector<float> l, r;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      // Doubling brings the half-scale samples back to full level. The stored peaks follow the
      // same scale: an amplitude of 5000 is expected as 2 * 5000 + 1 = 10001.
      l.push_back(2.0f * pcm[i]);
      r.push_back(2.0f * pcm[i + 1]);
    }
    EXPECT_TRUE(loudness_feed(*m, l, r, 2));
    e.titles.push_back(loudness_title(*m));
  }
  e.album = loudness_album(*m);
  return e;
}

// The fraction is cut off towards zero, not rounded: -3.689 dB becomes -368.
int16_t hundredths(float db) {
  return int16_t(std::trunc(100.0 * double(db)));
}

TEST(LevelscanAuto, OneFileGetsTitleAndAlbumValues) {
  ScannerDir dir("auto-one");
  const auto pcm = stereo_sine(2 * 44100, 1000.0, 5000.0);
  dir.write_stream("a.vrq", {.title_gain = 321}, pcm);
  const std::vector<uint8_t> before = dir.bytes("a.vrq");
  auto r = dir.levelscan({"--auto", "a.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const float title = measure({pcm}).titles[0];
  // Ties the engine to a fixed level. The other checks compare it with itself and would not notice
  // a shift on both sides.
  EXPECT_NEAR(title, -3.68, 0.02);
  const StoredFields f = stored_fields(dir.bytes("a.vrq"));
  EXPECT_EQ(f.title_peak, 10001);
  EXPECT_EQ(f.max_level, 8475);  // 10001 / 1.18
  EXPECT_EQ(f.title_gain, hundredths(title));
  EXPECT_EQ(f.album_peak, 10001);
  // With a single file the album consists of that title, so both gains agree.
  EXPECT_EQ(f.album_gain, hundredths(title));
  std::vector<uint8_t> after = dir.bytes("a.vrq");
  ASSERT_GT(after.size(), before.size());  // the replay-gain items follow as a tag
  // Cutting the file to its old length drops the appended tag and leaves the part that can be
  // compared byte by byte.
  after.resize(before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // These ten bytes may change, two for each of the five values checked above. A difference at
    // any other place means the patch touched stream data.
    if (i == 8 || i == 9 || (i >= 12 && i <= 19)) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }

  char title_line[160], album_line[160];
  // The old gain of 321 is shown as +3.21 dB. The number in brackets is the peak after the gain is
  // applied, 10001 * 10^(title / 20), which is about 6550 at -3.68 dB. It uses the unrounded gain,
  // not the stored hundredths.
  std::snprintf(title_line, sizeof title_line,
                " +3.21 dB =>%+6.2f dB |     0 => 10001 (%5u)| a.vrq\n", double(title),
                unsigned(10001 * std::pow(10.0, double(title) / 20.0)));
  std::snprintf(album_line, sizeof album_line, "          =>%+6.2f dB |       => 10001 (%5u)| \n",
                double(title), unsigned(10001 * std::pow(10.0, double(title) / 20.0)));
  EXPECT_TRUE(r.out.ends_with(std::string(title_line) + album_line)) << r.out;
}

TEST(LevelscanAuto, SilenceAndEmptyDecodesAreWrittenAsNoGain) {
  ScannerDir dir("auto-silence");
  dir.write_stream("silent.vrq", {}, std::vector<int16_t>(2 * 44100, 0));
  // The old gain of 500 makes it visible that 0 is really written and not just left in place.
  dir.write_stream("empty.vrq", {.title_gain = 500});
  for (const char* name : {"silent.vrq", "empty.vrq"}) {
    SCOPED_TRACE(name);
    auto r = dir.levelscan({"--auto", name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const StoredFields f = stored_fields(dir.bytes(name));
    EXPECT_EQ(f.title_gain, 0);
    EXPECT_EQ(f.album_gain, 0);
    // A peak of zero is stored as 1, by the same 2 * 0 + 1 as for other levels.
    EXPECT_EQ(f.title_peak, 1);
    EXPECT_EQ(f.album_peak, 1);
  }
}

TEST(LevelscanAuto, AlbumPartsOfTheNamesFormGroups) {
  ScannerDir dir("auto-groups");
  const auto loud = stereo_sine(44100, 1000.0, 8000.0);
  const auto quiet = stereo_sine(44100, 440.0, 1000.0);
  const auto other = stereo_sine(44100, 3000.0, 3000.0);
  dir.write_stream("A -- 01 -- x.vrq", {}, loud);
  dir.write_stream("A -- 02 -- y.vrq", {}, quiet);
  dir.write_stream("B -- 01 -- z.vrq", {}, other);
  auto r = dir.levelscan({"--auto", "A -- 01 -- x.vrq", "A -- 02 -- y.vrq", "B -- 01 -- z.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each album gets its own meter, so the loud titles of A cannot influence the value of B.
  const Expected a = measure({loud, quiet}), b = measure({other});
  struct Case {
    const char* name;
    float title, album;
    uint16_t title_peak, album_peak;
  };
  // The album peak is the largest title peak of the group, so the quiet second title of A carries
  // 16001 as well as its own 2001.
  const Case cases[] = {{"A -- 01 -- x.vrq", a.titles[0], a.album, 16001, 16001},
                        {"A -- 02 -- y.vrq", a.titles[1], a.album, 2001, 16001},
                        {"B -- 01 -- z.vrq", b.titles[0], b.album, 6001, 6001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredFields f = stored_fields(dir.bytes(c.name));
    EXPECT_EQ(f.title_gain, hundredths(c.title));
    EXPECT_EQ(f.album_gain, hundredths(c.album));
    EXPECT_EQ(f.title_peak, c.title_peak);
    EXPECT_EQ(f.album_peak, c.album_peak);
  }
  EXPECT_NE(hundredths(a.album), hundredths(a.titles[1]));  // the quiet title takes the album value
  const std::string rule =
      "----------------------+-----------------------+-------------------------------\n";
  // The rule must appear exactly twice, the second time between the two albums. The text before
  // that second rule has to contain A's album line, and the output ends with B's.
  const size_t first = r.out.find(rule);
  ASSERT_NE(first, std::string::npos);
  const size_t separator = r.out.find(rule, first + rule.size());
  ASSERT_NE(separator, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(rule, separator + rule.size()), std::string::npos) << r.out;
  EXPECT_TRUE(contains(r.out.substr(0, separator), "| A\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("| B\n")) << r.out;
}

TEST(LevelscanAuto, SmartSkipsFilesThatCarryValues) {
  ScannerDir dir("auto-smart");
  const auto pcm = stereo_sine(44100, 1000.0, 5000.0);
  // An album gain of -1, one hundredth of a dB, is already enough to count as a stored value.
  dir.write_stream("done.vrq", {.album_gain = -1}, pcm);
  // A max_level on its own does not count as a stored value, so this file must still be measured.
  dir.write_stream("fresh.vrq", {.max_level = 99}, pcm);
  const std::vector<uint8_t> done = dir.bytes("done.vrq");
  auto r = dir.levelscan({"--95", "--smart", "--auto", "done.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.bytes("done.vrq"), done);
  EXPECT_FALSE(contains(r.out, "| done.vrq")) << r.out;

  r = dir.levelscan({"--smart", "--auto", "fresh.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(stored_fields(dir.bytes("fresh.vrq")).title_peak, 10001);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LevelscanAuto, FilesThatCannotBePatchedAreSkipped) {
  // The scan below runs as another user, because root ignores the read-only bit; that user must be
  // able to reach the directory.
  ScannerDir dir("auto-readonly", /*with_decoder=*/true, Reach::Anyone);
  const auto pcm = stereo_sine(4410, 1000.0, 5000.0);
  dir.write_stream("ro.vrq", {}, pcm);
  dir.write_stream("ok.vrq", {}, pcm);
  ::chmod(dir.path("ro.vrq").c_str(), 0444);
  ::chmod(dir.path("ok.vrq").c_str(), 0666);
  ::mkfifo(dir.path("fifo.vrq").c_str(), 0666);
  const std::vector<uint8_t> before = dir.bytes("ro.vrq");
  std::string skipped;
  // The good file comes last, so its values show that the scan went on after each of the three
  // failures.
  auto r = dir.levelscan_unprivileged({"--auto", "ro.vrq", "fifo.vrq", "nothere.vrq", "ok.vrq"},
                                      skipped);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const std::string err = plain(r.err);
  // Each failure is told once: the album pass does not try those files again.
  EXPECT_EQ(count(err, "Can't patch 'ro.vrq'\n"), 1u) << err;
  EXPECT_EQ(count(err, "Can't patch 'fifo.vrq'\n"), 1u) << err;
  EXPECT_EQ(count(err, "Can't open: nothere.vrq\n"), 1u) << err;
  // The quoted form belongs to the patch message. A file that could not be opened must not be
  // reported a second time that way.
  EXPECT_FALSE(contains(err, "'nothere.vrq'")) << err;
  EXPECT_EQ(dir.bytes("ro.vrq"), before);
  const StoredFields ok = stored_fields(dir.bytes("ok.vrq"));
  EXPECT_EQ(ok.title_peak, 10001);
  EXPECT_EQ(ok.album_peak, 10001);
  EXPECT_TRUE(contains(r.out, "| ok.vrq\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "ro.vrq")) << r.out;
}

TEST(LevelscanAuto, MissingDecoderEndsTheProgram) {
  ScannerDir dir("auto-nodecoder", /*with_decoder=*/false);
  dir.write_stream("a.vrq", {}, stereo_sine(4410, 1000.0, 5000.0));
  // The second file is there to show that the program stops at the first failure and never
  // mentions b.vrq.
  dir.write_stream("b.vrq", {}, stereo_sine(4410, 1000.0, 5000.0));
  const std::vector<uint8_t> before = dir.bytes("a.vrq");
  auto r = dir.levelscan({"--auto", "a.vrq", "b.vrq"});
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_TRUE(contains(plain(r.err), "Can't decode 'a.vrq'\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "b.vrq")) << r.err;
  EXPECT_EQ(dir.bytes("a.vrq"), before);
}

TEST(LevelscanAuto, DecoderIsFoundOnThePath) {
  ScannerDir dir("auto-path", /*with_decoder=*/false);
  dir.write_stream("a.vrq", {}, stereo_sine(4410, 1000.0, 5000.0));
  const std::string elsewhere = dir.decoder_elsewhere("tools");
  // The first directory of the search path does not exist, so the search has to go on to the
  // second.
  auto r = dir.levelscan({"--auto", "a.vrq"}, "/nonexistent:" + elsewhere);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(stored_fields(dir.bytes("a.vrq")).title_peak, 10001);
}

TEST(LevelscanAuto, PercentileArgumentChangesTheMeasure) {
  ScannerDir dir("auto-percentile");
  std::vector<int16_t> pcm;
  // A tone of steady level would give nearly the same result at every percentile; five parts of
  // different loudness make the choice matter.
  for (double amplitude : {500.0, 4000.0, 1500.0, 9000.0, 2500.0}) {
    auto part = stereo_sine(22050, 700.0, amplitude);
    pcm.insert(pcm.end(), part.begin(), part.end());
  }
  struct Case {
    const char* arg;
    float p;
  };
  const Case cases[] = {{"--92", 0.92f}, {"--95", 0.95f}, {"--98", 0.98f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // Written anew for each percentile, so no gain from the round before is left in the header.
    dir.write_stream("a.vrq", {}, pcm);
    auto r = dir.levelscan({c.arg, "--auto", "a.vrq"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto m = std::make_unique<LoudnessMeter>();
    // The percentile is set before the reset and the feed, so the whole measurement runs under it.
    loudness_set_percentile(*m, c.p);
    ASSERT_TRUE(loudness_reset(*m, 44100.0L));
    std::vector<float> left;
    for (size_t i = 0; i < pcm.size(); i += 2) left.push_back(2.0f * pcm[i]);
    // Only the left channel is fed, as mono, yet the result must equal the gain of the stereo
    // file. This relies on both channels of stereo_sine being equally loud.
    ASSERT_TRUE(loudness_feed(*m, left, {}, 1));
    EXPECT_EQ(stored_fields(dir.bytes("a.vrq")).title_gain, hundredths(loudness_title(*m)));
  }
}

TEST(LevelscanAuto, UnusualNamesReachTheDecoderIntact) {
  ScannerDir dir("auto-names");
  const auto pcm = stereo_sine(4410, 1000.0, 5000.0);
  // A shell would split, expand or redirect the first and third names, and a program could take
  // "-lead.vrq" for an option. The expected peak can only be stored if the decoder was given the
  // exact name.
  for (const char* name : {"it's & $(x) <y>.vrq", "-lead.vrq", "tab\there;|.vrq"}) {
    SCOPED_TRACE(name);
    dir.write_stream(name, {}, pcm);
    auto r = dir.levelscan({"--auto", name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stored_fields(dir.bytes(name)).title_peak, 10001) << r.err;
  }
}

}  // namespace
}  // namespace varq::gain::test

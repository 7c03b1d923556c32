// The levelscan program: command line, modes, report lines and header patching.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/version.h"
#include "gain-scanner/levelscan_fixture.h"
#include "gain-scanner/loudness.h"

namespace varq::gain::test {
namespace {

// Runs the levelscan program on small streams written into a test directory and checks three
// things: the exit code, what went to standard output and standard error, and which bytes of the
// files changed. Each test builds its own ScannerDir, fills it with streams whose header gains and
// peaks are chosen by hand, and passes file names relative to that directory. Expected report
// lines are compared as exact text, so column widths and rounding are part of what is tested.
// Where a mode must not write, the file's bytes are taken before the run and compared after it.
constexpr const char* kBanner = "Levelscan 0.84\n\n";
// Heading of the report printed when levels are set. The set-mode test compares it as part of the
// whole output, so every space and rule character counts.
constexpr const char* kAutoHeading =
    "   Level Adjustment   |   Peak Level   (Adjst)|  Filename\n"
    "----------------------+-----------------------+-------------------------------\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LevelscanCommandLine, RefusalsPrintTheirMessageAndExitCode) {
  ScannerDir dir("refusals");
  dir.write_stream("a.vrq", {});
  const std::vector<uint8_t> before = dir.bytes("a.vrq");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  // The first rows give no file, which ends in the usage text even when the options are valid. The
  // next rows are numbers with trailing or missing digits, where the whole argument has to parse:
  // '12x' is refused, not read as 12. The range rows exit with 2 instead of 1. Levels are stored
  // as 16-bit hundredths of a dB, so 400 would need 40000, above 32767, and -327.685 lies just
  // below the lowest accepted value, -327.68.
  const Case cases[] = {
      {{}, 1, "usage: LevelScan level VRQ_Title_01"},
      {{"--auto"}, 1, "usage: LevelScan level"},
      {{"--95", "--smart", "--auto"}, 1, "usage: LevelScan level"},
      {{"--95", "--smart"}, 1, "usage: LevelScan level"},
      {{"1.2.3", "a.vrq"}, 1, "level: '1.2.3' is not a number\n"},
      {{"12x", "a.vrq"}, 1, "level: '12x' is not a number\n"},
      {{"1.234x9", "a.vrq"}, 1, "level: '1.234x9' is not a number\n"},
      {{"", "a.vrq"}, 1, "level: '' is not a number\n"},
      {{"-", "a.vrq"}, 1, "level: '-' is not a number\n"},
      {{"--autodb", "a.vrq"}, 1, "level: '--autodb' is not a number\n"},
      {{"--95x", "--auto", "a.vrq"}, 1, "percentile: '95x' is not a number\n"},
      {{"--95", "--smart", "3 dB", "a.vrq"}, 1, "level: '3 dB' is not a number\n"},
      {{"400", "a.vrq"}, 2, "level can only be in the range -327.68 dB...+327.67 dB\n"},
      {{"-327.685", "a.vrq"}, 2, "level can only be in the range"},
      {{"--900", "--auto", "a.vrq"}, 1, "percentile"},
  };
  for (const Case& c : cases) {
    // The first case has no arguments at all, so args[0] may only be read after the empty check.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto r = dir.levelscan(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string err = plain(r.err);
    // Searching backwards from position 0 can only match at the very start, so this demands that
    // the banner comes before the message, not merely somewhere in the text.
    EXPECT_EQ(err.rfind(kBanner, 0), 0u) << err;
    EXPECT_TRUE(contains(err, c.message)) << err;
    EXPECT_EQ(r.out, "");
  }
  // Compared once after the loop: a write by any of the refused commands would still show here.
  EXPECT_EQ(dir.bytes("a.vrq"), before);
}

TEST(LevelscanCommandLine, HelpAndVersionAnswerOnStandardOutput) {
  ScannerDir dir("info");
  struct Case {
    const char* arg;
    const char* starts;
  };
  const std::string version_line = std::string("levelscan ") + varq::project_version() + "\n";
  // The version row keeps a pointer into version_line, so that string has to outlive the table.
  const Case cases[] = {{"--help", "usage: LevelScan level"}, {"--version", version_line.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // No a.vrq exists in this directory. Exit code 0 and an empty standard error show that these
    // options answer before any file argument is looked at.
    auto r = dir.levelscan({c.arg, "a.vrq"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  }
  EXPECT_EQ(dir.levelscan({"--version"}).out, version_line);
  const std::string help = dir.levelscan({"--help"}).out;
  EXPECT_TRUE(
      contains(help, "  3 some file could not be opened, read, decoded to its end or patched"))
      << help;
}

TEST(LevelscanExitCode, FilesThatCannotBeReadOrPatchedGiveCodeThree) {
  ScannerDir dir("exit-three", /*with_decoder=*/true, Reach::Anyone);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<const char*> messages;
  };
  // The failing file is usually named before the good one, so a program that stopped at the first
  // failure would leave out the line for ok.vrq that is checked below.
  const Case cases[] = {
      {{"--auto", "ok.vrq"}, 0, {}},
      {{"-3", "ok.vrq"}, 0, {}},
      {{"--listall", "ok.vrq"}, 0, {}},
      {{"-3", "ro.vrq", "ok.vrq"}, 3, {"Can't patch 'ro.vrq'\n"}},
      {{"-3", "nothere.vrq", "ok.vrq"}, 3, {"Can't open: nothere.vrq\n"}},
      {{"--auto", "nothere.vrq", "ok.vrq"}, 3, {"Can't open: nothere.vrq\n"}},
      {{"--95", "--smart", "--auto", "nothere.vrq", "ok.vrq"}, 3, {"Can't open: nothere.vrq\n"}},
      {{"--auto", "ro.vrq", "ok.vrq"}, 3, {"Can't patch 'ro.vrq'\n"}},
      {{"--list", "ok.vrq", "nothere.vrq"}, 3, {"Can't open: nothere.vrq\n"}},
      {{"--listallreport", "nothere.vrq", "ok.vrq"}, 3, {"Can't open: nothere.vrq\n"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    // Both files are written anew for each case, so a gain set by an earlier case cannot satisfy a
    // later one. They hold real audio because the --auto cases have to decode it.
    const auto pcm = stereo_sine(4410, 1000.0, 5000.0);
    dir.write_stream("ok.vrq", {}, pcm);
    dir.write_stream("ro.vrq", {.title_peak = 20000}, pcm);
    ::chmod(dir.path("ok.vrq").c_str(), 0666);
    ::chmod(dir.path("ro.vrq").c_str(), 0444);
    const std::vector<uint8_t> ro = dir.bytes("ro.vrq");
    std::string skipped;
    // Mode 0444 does not stop root from writing, so the program has to run without privileges for
    // ro.vrq to be unpatchable. When that cannot be arranged, the reason comes back in skipped and
    // the test is skipped instead of failing.
    auto r = dir.levelscan_unprivileged(c.args, skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    const std::string err = plain(r.err);
    for (const char* m : c.messages) EXPECT_TRUE(contains(err, m)) << err;
    // A file that could not be opened is reported for that alone, with no second message about
    // patching it.
    EXPECT_FALSE(contains(err, "Can't patch 'nothere.vrq'")) << err;
    EXPECT_TRUE(contains(r.out, "| ok.vrq\n")) << r.out;  // the other files are still done
    EXPECT_EQ(dir.bytes("ro.vrq"), ro);
    if (c.args[0] == "-3") {
      // Gains are kept in hundredths of a dB, so the argument -3 is stored as -300.
      EXPECT_EQ(stored_fields(dir.bytes("ok.vrq")).title_gain, -300);
    }
  }
}

TEST(LevelscanSetMode, WritesTheTruncatedTitleGainOnly) {
  ScannerDir dir("set");
  struct Case {
    const char* level;
    int16_t stored;
  };
  // The level goes through a float, so 1.13 lands just below and is cut to 112.
  const Case cases[] = {
      {"1.13", 112}, {"-1.5", -150}, {"2.345", 234}, {"0", 0}, {"-327.68", -32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Every field starts with a value of its own, so an overwritten neighbour of the title gain
    // shows up in the byte comparison.
    dir.write_stream("s.vrq", {.max_level = 7,
                               .title_peak = 20000,
                               .title_gain = 55,
                               .album_peak = 30000,
                               .album_gain = -20});
    std::vector<uint8_t> expected = dir.bytes("s.vrq");
    auto r = dir.levelscan({c.level, "s.vrq"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The title gain is a little-endian 16-bit value at offset 14. For -1.5 the stored -150 is
    // 0xFF6A, so byte 14 becomes 0x6A and byte 15 becomes 0xFF.
    expected[14] = uint8_t(uint16_t(c.stored));
    expected[15] = uint8_t(uint16_t(c.stored) >> 8);
    std::vector<uint8_t> stream = dir.bytes("s.vrq");
    ASSERT_GT(stream.size(), expected.size());  // the replay-gain items follow as a tag
    // Drops the appended tag, so that the comparison covers exactly the original stream. The size
    // check above has to come first, because resize would pad a shorter file with zeros.
    stream.resize(expected.size());
    EXPECT_EQ(stream, expected);
  }
  // Relies on the last case of the loop, which left -32767 in the file; that is the old value
  // -327.67 dB in the line below. The peak stays 20000, and the bracket holds it after the new
  // gain: 20000 * 10^(-1.5/20) is about 16827.9, cut to 16827.
  auto r = dir.levelscan({"-1.5", "s.vrq"});
  EXPECT_EQ(r.out,
            std::string(kAutoHeading) + "-327.67 dB => -1.50 dB | 20000 => 20000 (16827)| s.vrq\n");
}

TEST(LevelscanStoredValues, UnusableFilesAreReportedAndLeftAlone) {
  ScannerDir dir("unusable");
  dir.write_stream("old.vrq", {.version = 0x06});
  dir.write_stream("new.vrq", {.version = 0x08});
  dir.write_stream("ok.vrq", {.title_peak = 100});
  // A version 7 signature with too little behind it to be a header: 14 bytes in all, the size
  // checked again after each run.
  varq::test::write_file(dir.path("short.vrq"), std::string("VQX\x07 too short"));
  const std::vector<uint8_t> old_bytes = dir.bytes("old.vrq"), new_bytes = dir.bytes("new.vrq");
  for (const char* level : {"3", "--auto", "--list", "--listall"}) {
    SCOPED_TRACE(level);
    auto r = dir.levelscan({level, "old.vrq", "missing.vrq", "short.vrq", "new.vrq", "ok.vrq"});
    // One usable file does not hide the others' failures: the code is 3 although ok.vrq is
    // reported.
    EXPECT_EQ(r.exit_code, 3);
    std::string err = plain(r.err);
    EXPECT_TRUE(contains(err, "Not a VRQ file SV7: 'old.vrq'\n")) << err;
    EXPECT_TRUE(contains(err, "Not a VRQ file SV7: 'new.vrq'\n")) << err;
    EXPECT_TRUE(contains(err, "short.vrq")) << err;
    EXPECT_TRUE(contains(err, "Can't open: missing.vrq\n")) << err;
    EXPECT_FALSE(contains(err, "Can't patch")) << err;
    EXPECT_TRUE(contains(r.out, "ok.vrq")) << r.out;
    EXPECT_FALSE(contains(r.out, "old.vrq")) << r.out;
    EXPECT_EQ(dir.bytes("old.vrq"), old_bytes);
    EXPECT_EQ(dir.bytes("new.vrq"), new_bytes);
    EXPECT_EQ(dir.bytes("short.vrq").size(), 14u);
  }
  // The loop above only asks that short.vrq is named, whatever the mode; the exact wording is
  // checked here for --list.
  auto r = dir.levelscan({"--list", "missing.vrq", "short.vrq", "ok.vrq"});
  std::string err = plain(r.err);
  EXPECT_TRUE(contains(err, "Can't open: missing.vrq\n")) << err;
  EXPECT_TRUE(contains(err, "Can't read header: short.vrq\n")) << err;
}

TEST(LevelscanListMode, AlbumLineFollowsEachAlbumAndMaximaCloseTheReport) {
  ScannerDir dir("list");
  // The album name is the part of the file name before the first ' -- ', so the first two files
  // share album A. p.vrq has no such part and forms a second group with an empty name.
  dir.write_stream(
      "A -- 01 -- x.vrq",
      {.title_peak = 32767, .title_gain = -750, .album_peak = 32767, .album_gain = -650});
  dir.write_stream("A -- 02 -- y.vrq",
                   {.title_peak = 1000, .title_gain = 0, .album_peak = 32767, .album_gain = -650});
  dir.write_stream("p.vrq", {.title_peak = 0, .title_gain = 120});
  auto r = dir.levelscan({"--listreport", "A -- 01 -- x.vrq", "A -- 02 -- y.vrq", "p.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string rule =
      "----------+--------------+-----------------------------------------------------\n";
  // Adjusted peaks are cut, not rounded: 32767 * 10^(-7.5/20) is about 13817.7 and prints as
  // 13817. The suggestions fit 14 dB less the headroom under full scale: 13817 lies about 7.5 dB
  // below 32767, leaving 6.5, shown as K-7, and 15503 lies about 6.5 dB below, leaving 7.5, shown
  // as K-8. The clipping lines use the unadjusted 32767, which has no headroom and gives K-14.
  EXPECT_EQ(r.out, "  Level-  |       (Peak+)|\nAdjustment|  Peak (Adjst)|  Filename\n" + rule +
                       " -7.50 dB | 32767 (13817)| A -- 01 -- x.vrq\n"
                       " +0.00 dB |  1000 ( 1000)| A -- 02 -- y.vrq\n"
                       " -6.50 dB | 32767 (15503)| A\n" +
                       rule +
                       " +1.20 dB |     0 (    0)| p.vrq\n"
                       " +0.00 dB |     0 (    0)| \n" +
                       rule +
                       "          | 32767 (13817)| --- maximum (title based) ---\n"
                       "          | 32767 (15503)| --- maximum (album based) ---\n"
                       "\n\nSuggested mode for\n"
                       "  title based level scan:   K-7\n"
                       "  album based level scan:   K-8\n"
                       "  title based clipping prev: K-14\n"
                       "  album based clipping prev: K-14\n"
                       "\nLast two setting only possible in plugins using K setting also for\n"
                       "non-levelscan modes.\n");
}

TEST(LevelscanListMode, NamesWithoutAlbumPartGetOneAlbumLineAtTheEnd) {
  ScannerDir dir("list-plain");
  // A peak of 0 has no value in dB, so its columns stay blank. The two files differ in album peak,
  // and the album line has to show full scale from y.vrq, not the 1000 of x.vrq.
  dir.write_stream("x.vrq", {.title_peak = 0, .album_peak = 1000});
  dir.write_stream("y.vrq", {.title_peak = 32767, .album_peak = 32767});
  auto r = dir.levelscan({"--listdB", "x.vrq", "y.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string rule =
      "----------+--------------+-----------------------------------------------------\n";
  EXPECT_TRUE(contains(r.out,
                       " +0.00 dB |       (     )| x.vrq\n"
                       " +0.00 dB | +0.00 (+0.00)| y.vrq\n"
                       " +0.00 dB | +0.00 (+0.00)| \n" +
                           rule))
      << r.out;
}

TEST(LevelscanListAllMode, EveryLineCarriesBothValues) {
  ScannerDir dir("listall");
  // Title and album values differ widely, so swapped column pairs would be noticed. A peak of 1000
  // is 30.3 dB below 32767, and the gain of +6 dB brings it to -24.3.
  dir.write_stream(
      "q.vrq", {.title_peak = 1000, .title_gain = 600, .album_peak = 32767, .album_gain = -750});
  auto r = dir.levelscan({"--listallreportdB", "q.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "Adjustment|  Peak (Adjst)|Adjustment|  Peak (Adjst)|  Filename\n"
                       "----------+--------------+----------+--------------+"
                       "---------------------------\n"
                       " +6.00 dB | -30.3 (-24.3)| -7.50 dB | +0.00 (-7.50)| q.vrq\n"
                       "          | -30.3 (-24.3)|          | +0.00 (-7.50)| --- maximum ---\n"))
      << r.out;
  // The headroom of 24.3 dB exceeds 14 by 10.3, so the sign of the suggestion turns positive.
  EXPECT_TRUE(contains(r.out, "  title based level scan:   K+10\n")) << r.out;
}

TEST(LevelscanListMode, NoPeakGivesAPlaceholderSuggestion) {
  ScannerDir dir("list-nopeak");
  // With no readable file the maxima stay without a peak, and the logarithm of zero would print as
  // 'inf'; the report is still written, with a placeholder.
  auto r = dir.levelscan({"--listreport", "missing.vrq"});
  ASSERT_EQ(r.exit_code, 3) << r.err;
  EXPECT_TRUE(contains(r.out, "  title based level scan:   n.a.")) << r.out;
  EXPECT_FALSE(contains(r.out, "inf")) << r.out;
}

}  // namespace
}  // namespace varq::gain::test

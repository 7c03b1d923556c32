// What levelscan reports and stores when a decode fails, a write fails, a gain is out of range,
// and what its report for scripts holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "gain-scanner/levelscan_fixture.h"
#include "gain-scanner/loudness.h"

namespace varq::gain::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Works out the album gain a test expects by feeding the same meter directly, without levelscan or
// a decoder. The titles go in one after the other, and loudness_title() is called after each even
// though its value is not wanted here, so that the album is built up title by title.
float album_of(const std::vector<std::vector<int16_t>>& titles) {
  auto m = std::make_unique<LoudnessMeter>();
  EXPECT_TRUE(loudness_reset(*m, 44100.0L));
  for (const auto& pcm : titles) {
    std::vector<float> l, r;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      // Fixture samples are at half scale, so they are doubled to the level at which levelscan is
      // expected to measure them.
      l.push_back(2.0f * pcm[i]);
      r.push_back(2.0f * pcm[i + 1]);
    }
    EXPECT_TRUE(loudness_feed(*m, l, r, 2));
    (void)loudness_title(*m);
  }
  return loudness_album(*m);
}

// A truncated stream decodes in part and the decoder ends with an error: that title gets nothing
// and the album is measured without it.
TEST(LevelscanOutcome, ATitleWhoseDecodeFailedGetsNothingAndLeavesTheAlbum) {
  struct Case {
    const char* how;
    FixtureHeader header;
    const char* message;
  };
  const Case cases[] = {
      {"exit 2", {.decoder_exit = 2}, "failed (the decoder exited with code 2)"},
      {"signal", {.decoder_signal = SIGTERM}, "failed (the decoder was killed by signal 15"},
  };
  const auto loud = stereo_sine(44100, 1000.0, 8000.0);
  // Its peak lies far below that of the loud title, so the album peak could not reveal that this
  // title had been counted; the album gain is the check that can.
  const auto cut = stereo_sine(22050, 440.0, 500.0);
  const auto other = stereo_sine(44100, 3000.0, 3000.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScannerDir dir(std::string("outcome-decode-") + (c.header.decoder_exit ? "exit" : "signal"));
    dir.write_stream("A -- 01 -- x.vrq", {}, loud);
    dir.write_stream("A -- 02 -- y.vrq", c.header, cut);
    dir.write_stream("A -- 03 -- z.vrq", {}, other);
    // Taken before the run, so the comparison below covers the whole file, not just the gain
    // fields.
    const std::vector<uint8_t> failed = dir.bytes("A -- 02 -- y.vrq");
    auto r = dir.levelscan({"--auto", "A -- 01 -- x.vrq", "A -- 02 -- y.vrq", "A -- 03 -- z.vrq"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(contains(plain(r.err), "Decoding 'A -- 02 -- y.vrq' " + std::string(c.message)))
        << r.err;
    EXPECT_TRUE(contains(r.out, "| A -- 02 -- y.vrq (not decoded, unchanged)\n")) << r.out;
    EXPECT_EQ(dir.bytes("A -- 02 -- y.vrq"), failed);
    // The field holds hundredths of a dB cut toward zero: -3.459 dB is stored as -345, not -346.
    const int16_t album = int16_t(std::trunc(100.0 * double(album_of({loud, other}))));
    for (const char* name : {"A -- 01 -- x.vrq", "A -- 03 -- z.vrq"}) {
      EXPECT_EQ(stored_fields(dir.bytes(name)).album_gain, album) << name;
      // In these fixtures a sine of amplitude A is stored with peak 2 * A + 1, so the loud title's
      // 8000 gives 16001. Both remaining titles carry this album peak, although the other one
      // alone would reach only 6001.
      EXPECT_EQ(stored_fields(dir.bytes(name)).album_peak, 16001) << name;
    }
  }
}

// All patched bytes of a header go out in one write: the title patch is the first, the album
// patch the second, and a failure of the second leaves the title values whole. (The leak
// checker cannot work under a tracer.)
TEST(LevelscanOutcome, AFailedHeaderWriteLeavesNoHalfPatch) {
  if (!varq::test::have_tool("strace")) GTEST_SKIP() << "needs strace";
  ScannerDir dir("outcome-one-write");
  // strace makes only the pwrite64 call with this number fail with EIO. Each pass writes the
  // stream anew, so the second does not start from what the first left behind.
  for (int when : {1, 2}) {
    SCOPED_TRACE(when);
    // Five different values, none of them zero, so that a field that was left alone can be told
    // from one that was cleared or swapped.
    const FixtureHeader start{
        .max_level = 11, .title_peak = 22, .title_gain = 33, .album_peak = 44, .album_gain = 55};
    dir.write_stream("a.vrq", start, stereo_sine(4410, 1000.0, 5000.0));
    auto r = varq::test::run_shell(
        "cd '" + dir.path("") +
        "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" PATH=/nonexistent "
        "/usr/bin/strace -o /dev/null -e "
        "inject=pwrite64:error=EIO:when=" +
        std::to_string(when) + " ./levelscan --auto a.vrq");
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(contains(plain(r.err), "Can't write data in 'a.vrq'\n")) << r.err;
    const StoredFields f = stored_fields(dir.bytes("a.vrq"));
    // With the first write failing, all fields keep their start values. With the second failing,
    // the title peak is 2 * 5000 + 1 = 10001 and the level 10001 / 1.18, cut to 8475, while the
    // album fields still hold 44 and 55.
    const bool title_written = when == 2;
    EXPECT_EQ(f.title_peak, title_written ? 10001 : 22);
    EXPECT_EQ(f.max_level, title_written ? 8475 : 11);
    EXPECT_EQ(f.title_gain != 33, title_written);
    EXPECT_EQ(f.album_peak, 44);
    EXPECT_EQ(f.album_gain, 55);
  }
}

// What the report shows is what the header holds, so a second run on an unchanged file shows
// every value unchanged.
TEST(LevelscanOutcome, TheReportShowsTheStoredValues) {
  ScannerDir dir("outcome-printed");
  // A level that rounds to another hundredth than the field's truncation keeps.
  std::vector<int16_t> pcm;
  // Tries amplitudes 7000, 7037 and so on up to 7999 and keeps the first whose gain rounds and
  // truncates differently. At 345.7 hundredths, for example, a report that rounds would show 3.46
  // while the header holds 345. If no amplitude qualifies, pcm stays empty and the test fails
  // instead of proving nothing.
  for (double amplitude = 7000.0; pcm.empty() && amplitude < 8000.0; amplitude += 37.0) {
    auto candidate = stereo_sine(44100, 1000.0, amplitude);
    double db = 100.0 * double(album_of({candidate}));
    if (std::lround(db) != std::trunc(db)) pcm = candidate;
  }
  ASSERT_FALSE(pcm.empty());
  dir.write_stream("a.vrq", {}, pcm);
  auto first = dir.levelscan({"--auto", "a.vrq"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const StoredFields f = stored_fields(dir.bytes("a.vrq"));
  char stored[16];
  std::snprintf(stored, sizeof stored, "%+6.2f dB", f.title_gain / 100.0);
  // The left side is the zero gain the fixture header started with, the right side the value read
  // back from the file.
  EXPECT_TRUE(contains(first.out, std::string(" +0.00 dB =>") + stored)) << first.out;
  auto again = dir.levelscan({"--auto", "a.vrq"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  char title[64], album[64];
  // On the second run the old and the new title value must both be the stored one. The album line
  // has no old values, only blanks before the arrows.
  std::snprintf(title, sizeof title, "%+6.2f dB =>%+6.2f dB | %5u => %5u", f.title_gain / 100.0,
                f.title_gain / 100.0, f.title_peak, f.title_peak);
  std::snprintf(album, sizeof album, "          =>%+6.2f dB |       => %5u", f.album_gain / 100.0,
                f.album_peak);
  EXPECT_TRUE(contains(again.out, title)) << again.out;
  EXPECT_TRUE(contains(again.out, album)) << again.out;
}

TEST(LevelscanOutcome, AnAlbumGainAboveTheLimitIsHeldThereAndSaid) {
  struct Case {
    const char* what;
    std::vector<int16_t> pcm;
    int16_t album_gain;
    bool message;
  };
  // The quiet tone needs more album gain than may be stored, so it is held at 2400 and a message
  // says so. Pure silence gets 0 and no message, so it must not be treated as a very quiet title.
  const Case cases[] = {
      {"quiet", stereo_sine(44100, 1000.0, 30.0), 2400, true},
      {"silent", std::vector<int16_t>(2 * 44100, 0), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScannerDir dir(std::string("outcome-limit-") + c.what);
    dir.write_stream("q.vrq", {}, c.pcm);
    auto r = dir.levelscan({"--auto", "q.vrq"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const StoredFields f = stored_fields(dir.bytes("q.vrq"));
    EXPECT_EQ(f.album_gain, c.album_gain);
    EXPECT_EQ(f.title_gain, 0);  // a title above 36 dB counts as silence
    EXPECT_EQ(contains(plain(r.err), "is above the limit; +24.00 dB is stored\n"), c.message)
        << r.err;
    EXPECT_TRUE(contains(r.out, c.message ? "=>+24.00 dB" : "=> +0.00 dB")) << r.out;
  }
}

TEST(LevelscanOutcome, AFolderNamedWithoutTheSlashIsAFolder) {
  ScannerDir dir("outcome-folder");
  std::filesystem::create_directories(dir.path("grp/A"));
  for (const char* name : {"grp/A/1.vrq", "grp/A/2.vrq"})
    dir.write_stream(name, {}, stereo_sine(4410, 1000.0, 5000.0));
  // Both spellings must list the files under the same names, with one slash between folder and
  // file. The second pass runs on files that the first has already patched and must give the same
  // result.
  for (const char* arg : {"grp/A", "grp/A/"}) {
    SCOPED_TRACE(arg);
    auto r = dir.levelscan({"--auto", arg});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "| grp/A/1.vrq\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "| grp/A/2.vrq\n")) << r.out;
    EXPECT_EQ(stored_fields(dir.bytes("grp/A/2.vrq")).title_peak, 10001);
  }
}

TEST(LevelscanOutcome, TabSeparatedReportForScripts) {
  ScannerDir dir("outcome-tsv");
  dir.write_stream("a.vrq", {}, stereo_sine(4410, 1000.0, 5000.0));
  // The name holds a real tab, which the report has to write as the two characters \t or the row
  // would gain a column.
  dir.write_stream("b\tc.vrq", {.decoder_exit = 2}, stereo_sine(4410, 1000.0, 5000.0));
  // Has no samples, only title values that --smart is to leave as they are. The album gain of 250
  // is there to be replaced.
  dir.write_stream("s.vrq", {.title_peak = 100, .title_gain = -496, .album_gain = 250});
  const std::string heading =
      "file\ttitle_gain_db\ttitle_peak\talbum_gain_db\talbum_peak\tresult\n";
  auto r = dir.levelscan(
      {"--95", "--tsv", "--smart", "--auto", "a.vrq", "b\tc.vrq", "s.vrq", "gone.vrq"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "standard error is no terminal here";
  const StoredFields a = stored_fields(dir.bytes("a.vrq"));
  char rows[400];
  // Peaks are printed as a share of 32767: 10001 gives 0.305216 and 100 gives 0.003052. The
  // skipped title keeps its own gain and peak but takes the album values of a.vrq. The title that
  // failed to decode shows its untouched zero fields, while the file that does not exist has empty
  // columns.
  std::snprintf(rows, sizeof rows,
                "a.vrq\t%+.2f\t0.305216\t%+.2f\t0.305216\tok\n"
                "b\\tc.vrq\t+0.00\t0.000000\t+0.00\t0.000000\tnot-decoded\n"
                "s.vrq\t-4.96\t0.003052\t%+.2f\t0.305216\tskipped\n"
                "gone.vrq\t\t\t\t\tfailed\n",
                a.title_gain / 100.0, a.album_gain / 100.0, a.album_gain / 100.0);
  EXPECT_EQ(r.out, heading + rows);
  // Listing reads the header back after the run above, so the title values must still be the ones
  // the fixture wrote. The check ends before the album columns.
  auto list = dir.levelscan({"--tsv", "--listall", "s.vrq"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with(heading + "s.vrq\t-4.96\t0.003052\t")) << list.out;
}

}  // namespace
}  // namespace varq::gain::test

// gnuplot and Grace read what peakhist writes.
#include <string>
#include <vector>

#include "peakhist_fixture.h"
#include "support/test_support.h"

namespace varq::clip::test {
namespace {

using varq::test::file_exists;
using varq::test::have_tool;
using varq::test::make_wave;
using varq::test::read_file;

TEST_F(PeakhistTest, GnuplotDrawsEveryInputIntoOnePngImage) {
  if (!have_tool("gnuplot")) GTEST_SKIP() << "needs gnuplot";
  // At 1.3 times full scale the sine is cut off at the 16-bit limits, at 0.2 it stays far below
  // them.
  write("loud.wav", make_wave(clipped_sine(20000, 1.3)));
  write("soft.wav", make_wave(clipped_sine(20000, 0.2)));
  RunResult r = run({"loud.wav", "soft.wav"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> image = read_file(path("results/Album.png"));
  ASSERT_GE(image.size(), 6u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "\x89PNG\r\n\x1a\n");
  // 1024 x 768, as the image width and height of the header say.
  ASSERT_GE(image.size(), 24u);
  // PNG stores both numbers as four bytes, highest first, from offsets 16 and 20. The low two are
  // enough here: 4 << 8 | 0 is 1024 and 3 << 8 | 0 is 768.
  EXPECT_EQ(image[18] << 8 | image[19], 1024);
  EXPECT_EQ(image[22] << 8 | image[23], 768);
}

TEST_F(PeakhistTest, GnuplotRunsNothingNamedByAnInput) {
  if (!have_tool("gnuplot")) GTEST_SKIP() << "needs gnuplot";
  // Each name tries another way out of a quoted file name in the script: a leading < that makes
  // gnuplot read from a command, backticks, a closing quote, a line break, a backslash before the
  // quote. The sixth is a plausible song title full of special characters. The touch commands
  // would leave their files in results, where gnuplot runs.
  const std::vector<std::string> names = {
      "<touch lt.raw",
      "`touch tick`.raw",
      "q\"; system \"touch quote\"; \".raw",
      "nl\nsystem \"touch newline\"\n.raw",
      "back\\\"; system \"touch bs\"; \".raw",
      "Artist -- [01] Song's (Live) & Co #1 @m $v caf\xc3\xa9.raw",
      "|id.raw"};
  for (const std::string& name : names) write(name, make_wave({100, -100, 200, -200}));
  RunResult r = run(names);
  for (const char* trap : {"lt", "tick", "quote", "newline", "bs"})
    EXPECT_FALSE(file_exists(path(std::string("results/") + trap))) << trap << "\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Skipping"), std::string::npos) << r.err;  // every data file was found
}

// What gracebat says beyond the layout notes that a clipped signal's tall peaks cause (its
// exit code is 0 even for lines it cannot parse).
std::string grace_complaints(const std::string& output) {
  std::string complaints;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    // For a last line without a newline end is npos, so substr takes the rest and the loop then
    // stops. An empty line is kept as a complaint too.
    std::string line = output.substr(pos, end - pos);
    if (!line.starts_with("Too many ticks") && !line.starts_with("Output is truncated"))
      complaints += line + "\n";
    pos = end == std::string::npos ? output.size() : end + 1;
  }
  return complaints;
}

TEST_F(PeakhistTest, GraceLoadsAndRendersBothPlotFiles) {
  if (!have_tool("gracebat")) GTEST_SKIP() << "needs gracebat (Debian package grace)";
  write("loud.wav", make_wave(clipped_sine(20000, 1.3)));
  write("silence.raw", std::vector<uint8_t>(400, 0));
  write("empty.raw", {});
  // With this PATH gnuplot is not found, so the run serves only to write the Grace files. The
  // inputs cover a clipped signal, pure silence and no samples at all.
  RunResult r = run({"loud.wav", "silence.raw", "empty.raw"}, "PATH=/nonexistent");
  for (const char* file : {"loud.xmgr-1", "loud.xmgr-2", "silence.xmgr-1", "silence.xmgr-2",
                           "empty.xmgr-1", "empty.xmgr-2"}) {
    std::string out = path(std::string("results/") + file + ".png");
    RunResult g = varq::test::run_shell("gracebat -hardcopy -hdevice PNG -printfile " +
                                        sh_word(out) + " " + sh_word(path("results/") + file));
    EXPECT_EQ(g.exit_code, 0) << file;
    EXPECT_EQ(grace_complaints(g.out + g.err), "") << file;
    EXPECT_GT(read_file(out).size(), 1000u) << file;
  }
}

TEST_F(PeakhistTest, GraceShowsBackslashesOfTheNameAsTheyAre) {
  if (!have_tool("gracebat")) GTEST_SKIP() << "needs gracebat (Debian package grace)";
  struct Case {
    const char* input;
    const char* file;   // below results
    const char* shown;  // the title as a PostScript string (which doubles a backslash)
  };
  // One backslash in the name is two in this source, two in the PostScript and so four in the
  // expected string. In the second name \N would be a typesetting escape to Grace and vanish from
  // the title if it were passed on unescaped.
  const Case cases[] = {
      {"back\\.raw", "back\\.xmgr-1", "(back\\\\)"},
      {"a\\Nb.raw", "a\\Nb.xmgr-2", "(a\\\\Nb)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    write(c.input, make_wave({100, -100, 200, -200}));
    run({c.input}, "PATH=/nonexistent");
    // Both cases print to this one file, but their expected strings differ, so output left by the
    // first cannot satisfy the second.
    const std::string ps = path("results/plot.ps");
    RunResult g = varq::test::run_shell("gracebat -hardcopy -hdevice PostScript -printfile " +
                                        sh_word(ps) + " " + sh_word(path("results/") + c.file));
    EXPECT_EQ(grace_complaints(g.out + g.err), "");
    std::vector<uint8_t> bytes = read_file(ps);
    // The parentheses delimit a PostScript string, so the match needs the name as a whole string,
    // without extension or added text.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(c.shown), std::string::npos);
  }
}

}  // namespace
}  // namespace varq::clip::test

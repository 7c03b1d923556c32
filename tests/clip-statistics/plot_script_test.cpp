/*
 * Checks the gnuplot script built from a list of stems and the quoting of a single stem as a
 * gnuplot string. Both matter because stems come from file names, which may hold any character,
 * while gnuplot gives some of them a meaning of their own.
 */
#include "clip-statistics/plot_script.h"

#include <gtest/gtest.h>

namespace varq::clip {
namespace {

TEST(PlotScript, NamesEachInputsDataFileInArgumentOrder) {
  // A stem may contain a dot, which must not be cut as an extension, and "-" needs "./" in front.
  const std::string stems[] = {"a", "b.c", "-"};
  std::string text = plot_script_text(stems, true);
  EXPECT_TRUE(text.starts_with("set tics out\nset key bottom right\n\nset xtics mirror\n"));
  EXPECT_TRUE(
      text.ends_with("\nset title \"Album\"\nset output \"Album.png\"\n"
                     "plot \"a\", \"b.c\", \"./-\"\n"))
      << text;
  // The run hands gnuplot the same script without the output name: the image comes back on its
  // standard output.
  std::string run = plot_script_text(stems, false);
  EXPECT_EQ(run.find("set output"), std::string::npos);
  // Up to the title both forms must be identical, so the saved script reproduces the image of the
  // run.
  EXPECT_EQ(text.substr(0, run.rfind("set title")), run.substr(0, run.rfind("set title")));
  EXPECT_NE(text.find("set xrange[-5.5:5.5]\nset yrange[-32768:32768]\n\n"
                      "set xlabel \"Sigma\"\nset ylabel \"Sample\"\n"),
            std::string::npos);
}

TEST(PlotScript, StemsCannotInjectCommands) {
  struct Case {
    const char* stem;
    const char* literal;
  };
  // Quotes, backslashes, backticks and control characters become three-digit octal escapes, so a
  // quote turns into \042. Names starting with a character such as <, |, /, + or @ get "./" in
  // front; "../up" does not need it, and UTF-8 bytes stay as they are.
  const Case cases[] = {
      {"plain name-1_x", "\"plain name-1_x\""},
      {"q\"; system \"id", "\"q\\042; system \\042id\""},
      {"back\\slash", "\"back\\134slash\""},
      {"tick`id`", "\"tick\\140id\\140\""},
      {"line\nsystem \"id\"", "\"line\\012system \\042id\\042\""},
      {"<id", "\"./<id\""},
      {"|id", "\"./|id\""},
      {"/abs/x", "\".//abs/x\""},
      {"+", "\"./+\""},
      {"@macro $v", "\"./@macro $v\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe5\x9d\x82\xe6\x9c\xac", "\"\xe5\x9d\x82\xe6\x9c\xac\""},
      {"Artist -- [01] (Live) & Co's #1", "\"Artist -- [01] (Live) & Co's #1\""},
      {"bell\a del\x7f", "\"bell\\007 del\\177\""},
      {"../up", "\"../up\""},
  };
  for (const Case& c : cases) EXPECT_EQ(gnuplot_file_literal(c.stem), c.literal) << c.stem;
}

}  // namespace
}  // namespace varq::clip

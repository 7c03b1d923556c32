/*
 * Checks the header text put before the points of an xmgr file: which settings differ between the
 * probability and the distribution plot, and how a stem is written inside quoted strings. Both
 * tests hold the header to 331 lines.
 */
#include "clip-statistics/xmgr_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace varq::clip {
namespace {

// Matches whole lines, so "ymin 0" is not satisfied by "ymin 0.2". The line feed put in front lets
// the first line match as well.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(XmgrHead, CarriesEachPlotsSettings) {
  struct Case {
    XmgrPlot plot;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {XmgrPlot::probability,
       {"@ world xmin -5.5", "@ world xmax 5.5", "@ world ymin -32768", "@ world ymax 32768",
        "@ xaxis  label \"deviation\"", "@ xaxis  tick major 1", "@ xaxis  tick minor 0.2",
        "@ xaxis  ticklabel append \"s\"", "@ xaxis  ticklabel start -5.0",
        "@ xaxis  ticklabel stop 5.0", "@ xaxis  tick in", "@ yaxis  label \"Level\"",
        "@ yaxis  tick major 8192", "@ yaxis  tick minor 2048", "@ yaxis  ticklabel append \"\"",
        "@ zeroxaxis  tick in", "@ zeroyaxis  tick major 20000", "@ zeroyaxis  tick minor 10000"}},
      {XmgrPlot::distribution,
       {"@ world xmin -33500", "@ world xmax 33500", "@ world ymin 0", "@ world ymax 12.500000",
        "@ xaxis  label \"Level\"", "@ xaxis  tick major 8192", "@ xaxis  tick minor 2048",
        "@ xaxis  ticklabel append \"\"", "@ xaxis  ticklabel start -32768",
        "@ xaxis  ticklabel stop 32768", "@ xaxis  tick out", "@ yaxis  label \"rel. Abundance\"",
        "@ yaxis  tick major 1", "@ yaxis  tick minor 0.2", "@ yaxis  ticklabel append \"**2\"",
        "@ zeroxaxis  tick out", "@ zeroyaxis  tick major 5", "@ zeroyaxis  tick minor 2.5"}},
  };
  for (const Case& c : cases) {
    std::string head;
    // The 12.5 is the upper limit of the distribution plot, printed as 12.500000. The probability
    // plot ignores it and keeps 32768.
    append_xmgr_head(c.plot, "dir/song", 12.5, head);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 331);
    EXPECT_EQ(head.substr(0, 43), "#\n# ACE/gr parameter file\n#\n@version 40102\n");
    EXPECT_TRUE(head.ends_with("@WITH G0\n@G0 ON\n@TARGET S0\n@TYPE xy\n"));
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(head, line)) << line;
    for (const char* line : {"@ title \"dir/song\"", "@ subtitle \"(amplitude statistics)\"",
                             "@ s0 comment \"dir/song\""})
      EXPECT_TRUE(has_line(head, line)) << line;
  }
}

TEST(XmgrHead, NameCannotEndItsStringEarly) {
  struct Case {
    const char* stem;
    const char* text;  // between the quotes of the title and the comment
  };
  // Quotes and line feeds become underscores and each backslash is doubled. A name ending in a
  // backslash gets \N appended: one trailing backslash turns into two, then \N.
  const Case cases[] = {
      {"a\"b\n@kill", "a_b_@kill"},
      {"dir\\", "dir\\\\\\N"},  // no backslash right before the closing quote
      {"a\\Nb\\\\", "a\\\\Nb\\\\\\\\\\N"},
      {"C:\\music\\song", "C:\\\\music\\\\song"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    for (XmgrPlot plot : {XmgrPlot::probability, XmgrPlot::distribution}) {
      std::string head;
      append_xmgr_head(plot, c.stem, 0, head);
      EXPECT_TRUE(has_line(head, std::string("@ title \"") + c.text + "\"")) << head;
      EXPECT_TRUE(has_line(head, std::string("@ s0 comment \"") + c.text + "\""));
      // A line feed let through from the stem would raise this count and start a command line of
      // its own.
      EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 331);
    }
  }
}

}  // namespace
}  // namespace varq::clip

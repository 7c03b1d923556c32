// Level texts, percentile arguments and album grouping by file name.
#include <gtest/gtest.h>

#include <vector>

#include "gain-scanner/album_groups.h"
#include "gain-scanner/level_args.h"

namespace varq::gain {
namespace {

using Status = LevelArg::Status;

// Checks the command-line parsing and file-name grouping of the gain scanner with tables of text
// and expected result, without touching any file. parse_level turns a word into a gain in
// hundredths of a dB or into a mode with flags, and parse_percentile recognises the words that
// start with "--9". album_prefix_length finds the album part of a name, and album_group_size uses
// such names to cut a list into runs of one album.
TEST(ParseLevel, NumbersRoundOnTheThirdDecimal) {
  struct Case {
    const char* text;
    int32_t hundredths;
  };
  // Only the third decimal decides the rounding: "1.2345" has a 4 there and gives 123, "1.2355"
  // has a 5 and gives 124. Halves go away from zero, so "-0.005" gives -1.
  const Case cases[] = {
      {"2.345", 235},      {"2.344", 234}, {"-1.5", -150},  {"+3", 300},         {"1.", 100},
      {".07", 7},          {"-0.005", -1}, {"1.2345", 123}, {"1.2355", 124},     {"327.67", 32767},
      {"-327.68", -32768}, {"007.5", 750}, {"-.5", -50},    {"1.23456789", 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LevelArg arg = parse_level(c.text);
    EXPECT_EQ(arg.status, Status::Ok);
    EXPECT_EQ(arg.mode, Mode::Set);
    EXPECT_EQ(arg.hundredths, c.hundredths);
  }
}

TEST(ParseLevel, TextThatIsNotWhollyANumberIsRefused) {
  // "1.234x9" has its stray letter behind the third decimal, where digits no longer affect the
  // value; the rest of the text must be checked all the same.
  for (const char* text : {"1.2.3", "12x", "-a", "1.x", "--autodb", "1,5", " 1", "1 ", "", "-", "+",
                           ".", "-.", "1.234x9", "1e3", "0x10", "+-1", "inf"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_level(text).status, Status::NotANumber);
  }
}

TEST(ParseLevel, ValuesBeyondSixteenBitsAreOutOfRange) {
  // The range applies after rounding: 327.675 becomes 32768, one above the 16-bit maximum, and
  // -327.685 becomes -32769. The 20-digit number must not wrap round into the valid range.
  for (const char* text : {"327.675", "-327.685", "400", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_level(text).status, Status::OutOfRange);
  }
}

TEST(ParseLevel, ModeWordsSetModeAndFlags) {
  struct Case {
    const char* text;
    Mode mode;
    bool db;
    bool report;
  };
  // The suffixes have a fixed order, "report" before "dB", and "all" belongs to the mode.
  const Case cases[] = {
      {"--auto", Mode::Auto, false, false},
      {"--autodB", Mode::Auto, true, false},
      {"--list", Mode::List, false, false},
      {"--listdB", Mode::List, true, false},
      {"--listall", Mode::ListAll, false, false},
      {"--listalldB", Mode::ListAll, true, false},
      {"--listreport", Mode::List, false, true},
      {"--listreportdB", Mode::List, true, true},
      {"--listallreport", Mode::ListAll, false, true},
      {"--listallreportdB", Mode::ListAll, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LevelArg arg = parse_level(c.text);
    EXPECT_EQ(arg.status, Status::Ok);
    EXPECT_EQ(arg.mode, c.mode);
    EXPECT_EQ(arg.db_display, c.db);
    EXPECT_EQ(arg.report, c.report);
  }
}

TEST(ParsePercentile, OnlyNinetiesWordsAreTakenAndTheFractionMustStayInside) {
  struct Case {
    const char* text;
    bool present;
    bool is_number;
    bool valid;
    float fraction;
  };
  // The fraction is the number divided by 100. "--900" is a number but gives 9.0, so it is present
  // and not valid, whereas "--100" does not start with "--9" and is not taken as a percentile at
  // all.
  const Case cases[] = {
      {"--95", true, true, true, 0.95f},    {"--92", true, true, true, 0.92f},
      {"--9", true, true, true, 0.09f},     {"--99.5", true, true, true, 0.995f},
      {"--900", true, true, false, 9.0f},   {"--9e9", true, true, false, 9e7f},
      {"--95x", true, false, false, 0.0f},  {"--9.5.1", true, false, false, 0.0f},
      {"--95 ", true, false, false, 0.0f},  {"--9inf", true, false, false, 0.0f},
      {"--100", false, false, false, 0.0f}, {"--auto", false, false, false, 0.0f},
      {"95", false, false, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PercentileArg arg = parse_percentile(c.text);
    EXPECT_EQ(arg.present, c.present);
    EXPECT_EQ(arg.is_number, c.is_number);
    EXPECT_EQ(arg.valid, c.valid);
    if (c.is_number) {
      EXPECT_FLOAT_EQ(arg.fraction, c.fraction);
    }
  }
}

TEST(AlbumPrefix, TrackNumberPatternsMarkTheAlbumPart) {
  struct Case {
    const char* name;
    size_t length;
  };
  // The length excludes the separator before the track number. With two matches the last one
  // counts: "x -- 01 -- y" is 12 characters. One digit, or no space after the closing dashes,
  // gives 0.
  const Case cases[] = {
      {"Artist -- Album -- [01] Title.vrq", 15},
      {"Album/[01] -- Title.vrq", 5},
      {"Album\\[01] -- Title.vrq", 5},
      {"Artist -- Album -- 01 -- Title.vrq", 15},
      {"Album/01 -- Title.vrq", 5},
      {"A -- 01 -- x.vrq", 1},
      {"A -- 01 --.vrq", 1},
      {"x -- 01 -- y -- 02 -- z.vrq", 12},
      {"dir/Album/07 --.vrq", 9},
      {"plain.vrq", 0},
      {"short", 0},
      {"A -- 1 -- x.vrq", 0},
      {"A -- 01 --x.vrq", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(album_prefix_length(c.name), c.length);
  }
}

TEST(AlbumPrefix, GroupsEndAtTheFirstNameOfAnotherAlbum) {
  // "AB" after "B" checks that whole prefixes are compared. Neighbours without an album part, like
  // the last two, form one group.
  const std::vector<const char*> files = {"A -- 01 -- x.vrq",
                                          "A -- 02 -- y.vrq",
                                          "B -- 01 -- z.vrq",
                                          "AB -- 01 -- w.vrq",
                                          "p.vrq",
                                          "q.vrq"};
  std::vector<size_t> sizes;
  // Each round removes the group just counted, so a group size of 0 would keep this loop from
  // ending.
  for (std::span<const char* const> rest = files; !rest.empty();) {
    sizes.push_back(album_group_size(rest));
    rest = rest.subspan(sizes.back());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 1, 2}));
}

}  // namespace
}  // namespace varq::gain

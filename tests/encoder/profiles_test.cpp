/*
 * Tests how a quality number becomes encoder settings and how a profile number is read back from
 * them. set_quality fills the settings from a table row or a blend of two rows, and fit_profile
 * later derives the number from whatever the settings have become. The model has to be set before
 * set_quality, since it decides which table is read. The last test sends the same rules through
 * the command line parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/command_line.h"
#include "encoder/settings.h"

namespace varq::enc {
namespace {

TEST(SetQuality, QualityFiveIsTheStartState) {
  EncoderSettings fresh;
  EncoderSettings loaded;
  // Four fields are moved away from their defaults first, so the comparison below fails if
  // set_quality leaves one of them untouched.
  loaded.TMN = 0;
  loaded.ms = 0;
  loaded.ans = 6;
  loaded.mid_minval = 0;
  set_quality(loaded, 5);
  EXPECT_EQ(loaded.profile, fresh.profile);
  EXPECT_EQ(loaded.TMN, fresh.TMN);
  EXPECT_EQ(loaded.NMT, fresh.NMT);
  EXPECT_EQ(loaded.bw, fresh.bw);
  EXPECT_EQ(loaded.ms, fresh.ms);
  EXPECT_EQ(loaded.ltq, fresh.ltq);
  EXPECT_EQ(loaded.shortthr, fresh.shortthr);
  EXPECT_EQ(loaded.transdet, fresh.transdet);
  EXPECT_EQ(loaded.ltq_gain, fresh.ltq_gain);
  EXPECT_EQ(loaded.ans, fresh.ans);
  EXPECT_EQ(loaded.alias_margin, fresh.alias_margin);
  EXPECT_EQ(loaded.mid_minval, fresh.mid_minval);
}

// The classic model keeps the profile table as it was; the tuned one has its own.
TEST(SetQuality, EachModelReadsItsOwnTable) {
  for (int model : {kClassicModel, kTunedModel}) {
    SCOPED_TRACE(model);
    const auto& table = model == kClassicModel ? kProfileTable : kTunedProfileTable;
    // q serves as quality and as row index, and profile numbers start at 5: row 0 gives 5, row 10
    // gives 15.
    for (int q = 0; q <= 10; ++q) {
      EncoderSettings s;
      s.model = model;
      set_quality(s, float(q));
      EXPECT_EQ(s.TMN, table[q].TMN);
      EXPECT_EQ(s.NMT, table[q].NMT);
      EXPECT_EQ(s.ans, table[q].ans);
      fit_profile(s);
      EXPECT_EQ(s.profile, q + 5);
    }
  }
  EncoderSettings classic;
  classic.model = kClassicModel;
  set_quality(classic, 5);
  EXPECT_EQ(classic.NMT, 6.5f);
  EXPECT_EQ(classic.ans, 6);
}

struct QualityCase {
  float q;
  int profile;
  float TMN, NMT, bw, minSMR, PNS;
  int ms, ltq;
};

TEST(SetQuality, RowsInterpolationAndClamping) {
  // Fractions blend neighbouring rows: at 5.5, NMT lies halfway between 6.5 and 8, which is 7.25,
  // while the profile drops the fraction and stays 10. Input outside 0 to 10 is clamped, so 12
  // expects the values of 10 and -3 those of 0.
  const QualityCase cases[] = {
      {0, 5, 3, -1, 4820, 0, 1.09f, 3, 300},  {5.5f, 10, 19.5f, 7.25f, 20990, 1, 0, 11, 550},
      {10, 15, 33, 14, 30000, 6, 0, 15, 599}, {12, 15, 33, 14, 30000, 6, 0, 15, 599},
      {-3, 5, 3, -1, 4820, 0, 1.09f, 3, 300}, {2.5f, 7, 10.5f, 2.75f, 11695, 0, 0.47f, 4, 400},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.q);
    EncoderSettings s;
    s.model = kClassicModel;
    set_quality(s, c.q);
    EXPECT_EQ(s.profile, c.profile);
    EXPECT_FLOAT_EQ(s.TMN, c.TMN);
    EXPECT_FLOAT_EQ(s.NMT, c.NMT);
    EXPECT_FLOAT_EQ(s.bw, c.bw);
    EXPECT_EQ(s.minSMR, c.minSMR);
    EXPECT_FLOAT_EQ(s.PNS, c.PNS);
    EXPECT_EQ(s.ms, c.ms);
    EXPECT_EQ(s.ltq, c.ltq);
  }
}

TEST(SetQuality, QualityTenIsRowTenExactly) {
  EncoderSettings s;
  s.model = kClassicModel;
  set_quality(s, 10);
  const ProfileRow& r = kProfileTable[10];
  // EXPECT_EQ allows no rounding error, so a blend at the top end has to reproduce row 10 itself.
  EXPECT_EQ(s.shortthr, r.shortthr);
  EXPECT_EQ(s.ltq_gain, r.ltq_gain);
  EXPECT_EQ(s.ltq_max, r.ltq_max);
  EXPECT_EQ(s.ltq_var, r.ltq_var);
  EXPECT_EQ(s.transdet, r.transdet);
  EXPECT_EQ(s.newcomb, r.newcomb);
}

TEST(FitProfile, FollowsTheFinalSettings) {
  struct Case {
    const char* what;
    void (*change)(EncoderSettings&);
    int profile;
  };
  // One changed setting is enough to pull the number down from 10: a bandwidth of 15000 alone
  // gives 8. An unlisted ms mode ends at 9, just as ms 0 does.
  const Case cases[] = {
      {"standard", [](EncoderSettings&) {}, 10},
      {"ms 0", [](EncoderSettings& s) { s.ms = 0; }, 9},
      {"quality 10", [](EncoderSettings& s) { set_quality(s, 10); }, 15},
      {"quality 0", [](EncoderSettings& s) { set_quality(s, 0); }, 5},
      {"pns above every row", [](EncoderSettings& s) { s.PNS = 2; }, 5},
      {"narrow bandwidth", [](EncoderSettings& s) { s.bw = 15000; }, 8},
      {"unlisted ms mode", [](EncoderSettings& s) { s.ms = 22; }, 9},
      {"negative ms mode", [](EncoderSettings& s) { s.ms = -1; }, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderSettings s;
    s.model = kClassicModel;
    set_quality(s, 5);
    c.change(s);
    fit_profile(s);
    EXPECT_EQ(s.profile, c.profile);
  }
}

// Options act left to right, and a profile option resets what came before it.
TEST(FitProfile, OptionOrderDecides) {
  struct Case {
    std::vector<std::string> args;
    float NMT;
  };
  const Case cases[] = {
      {{"--nmt", "10", "--xtreme"}, 8},
      {{"--xtreme", "--nmt", "10"}, 10},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vqpenc"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back("in.wav");
    EncoderSettings s;
    s.model = kClassicModel;
    TagList tags;
    FileNames names;
    ASSERT_EQ(parse_command_line(int(argv.size()), argv.data(), names, false, s, tags), 0);
    EXPECT_EQ(s.NMT, c.NMT);
    // The higher NMT does not lift the number: both orders end at 11, the profile of --xtreme.
    EXPECT_EQ(s.profile, 11);
  }
}

}  // namespace
}  // namespace varq::enc

/*
 * Checks the step that turns a set of MOVs into a grade: known inputs must give the listed grades,
 * and extreme inputs must stay inside the allowed range. It calls difference_grade() directly, so
 * no audio is involved.
 */
#include "quality/network.h"

#include <gtest/gtest.h>

namespace varq::quality {
namespace {

// movs is filled by position, so its eleven values must stand in the order of the MOV indices;
// pair only labels a failure.
struct Row {
  const char* pair;
  Movs movs;
  double odg;
};

// MOVs and grades of an established implementation on pairs of the validation set.
const Row kRows[] = {
    {"rock_strike.mp3_96",
     {418.264957, 418.121795, -10.653957, 12.220615, 1.193372, 0.389756, 11.646905, 17.844763,
      0.264065, 1.000000, 0.151709},
     -2.511},
    {"rock_strike.mp2_256",
     {418.309829, 418.294872, -29.782626, 1.073874, 0.000000, 0.318918, 1.048418, 1.377747,
      0.019970, 0.025350, 0.000000},
     0.054},
    {"orch_a.lowpass_6k",
     {745.397436, 736.626068, -5.731128, 3.361504, 2.410086, 0.356804, 2.905135, 1.242668, 0.297664,
      1.000000, 0.980769},
     -1.302},
    {"piano_pad.varq_insane",
     {712.809829, 711.811966, -20.596250, 3.767027, -0.500000, 0.333388, 3.728022, 6.000977,
      0.060314, 0.249009, 0.000000},
     -0.002},
    {"speech_f.noise_m50",
     {433.095588, 428.625000, 7.739111, 23.665724, 2.773840, 2.250460, 13.711781, 36.534223,
      1.822973, 1.000000, 0.951327},
     -3.795},
};

TEST(QualityNetwork, GivesThePublishedGradesOfKnownMovs) {
  // The listed grades have three decimals, so their rounding alone can take up 0.0005 of the
  // tolerance.
  for (const Row& r : kRows) EXPECT_NEAR(difference_grade(r.movs), r.odg, 0.0006) << r.pair;
}

TEST(QualityNetwork, GradeStaysBetweenItsBounds) {
  Movs worst{}, best{};
  for (int i = 0; i < kMovCount; ++i) worst[i] = 1e6;
  const double w = difference_grade(worst), b = difference_grade(best);
  EXPECT_GE(w, -3.98);
  EXPECT_LE(b, 0.22);
}

}  // namespace
}  // namespace varq::quality

/*
 * Grades a run in two steps: the variables pass through a small network of three sigmoid nodes
 * whose weighted sum is the distortion index, and a last sigmoid squeezes that index into the
 * grade range. The names, ranges and weight rows share one index, the Mov enum, so a reordering
 * has to reach all of them.
 */
#include "quality/network.h"

#include <cmath>

namespace varq::quality {

const char* const kMovNames[kMovCount] = {
    "BandwidthRefB", "BandwidthTestB", "Total NMRB",    "WinModDiff1B", "ADBB",          "EHSB",
    "AvgModDiff1B",  "AvgModDiff2B",   "RmsNoiseLoudB", "MFPDB",        "RelDistFramesB"};

namespace {

constexpr double kMin[kMovCount] = {393.916656, 361.965332, -24.045116, 1.110661,
                                    -0.206623,  0.074318,   1.113683,   0.950345,
                                    0.029985,   0.000101,   0};
constexpr double kMax[kMovCount] = {921,       881.131226, 16.212030, 107.137772,
                                    2.886017,  13.933351,  63.257874, 1145.018555,
                                    14.819740, 1,          1};
constexpr double kInputWeight[kMovCount][3] = {
    {-0.502657, 0.436333, 1.219602},  {4.307481, 3.246017, 1.123743},
    {4.984241, -2.211189, -0.192096}, {0.051056, -1.762424, 4.331315},
    {2.321580, 1.789971, -0.754560},  {-5.303901, -3.452257, -10.814982},
    {2.730991, -6.111805, 1.519223},  {0.624950, -1.331523, -5.955151},
    {3.102889, 0.871260, -5.922878},  {-1.051468, -0.939882, -0.142913},
    {-1.804679, -0.503610, -0.620456}};
constexpr double kHiddenBias[3] = {-2.518254, 0.654841, -2.207228};
constexpr double kOutputWeight[3] = {-3.817048, 4.107138, 4.629582};
constexpr double kOutputBias = -0.307594;
constexpr double kGradeMin = -3.98, kGradeMax = 0.22;

double sigmoid(double t) {
  return 1.0 / (1.0 + std::exp(-t));
}

}  // namespace

double distortion_index(const Movs& movs) {
  double di = kOutputBias;
  for (int j = 0; j < 3; ++j) {
    // The scaling is linear and not clamped: kMin maps to 0 and kMax to 1, while a variable
    // outside its range goes on below 0 or above 1.
    double sum = kHiddenBias[j];
    for (int i = 0; i < kMovCount; ++i)
      sum += kInputWeight[i][j] * (movs[i] - kMin[i]) / (kMax[i] - kMin[i]);
    di += kOutputWeight[j] * sigmoid(sum);
  }
  return di;
}

double difference_grade(const Movs& movs) {
  // An index of 0 gives sigmoid 0.5, hence -3.98 + 4.2 * 0.5 = -1.88; a higher index moves the
  // grade towards 0.22.
  return kGradeMin + (kGradeMax - kGradeMin) * sigmoid(distortion_index(movs));
}

}  // namespace varq::quality

#pragma once
// The basic version's neural network: eleven model output variables to a difference grade.
#include <array>

namespace varq::quality {

inline constexpr int kMovCount = 11;
enum Mov {
  kBandwidthRef,
  kBandwidthTest,
  kTotalNmr,
  kWinModDiff1,
  kAdb,
  kEhs,
  kAvgModDiff1,
  kAvgModDiff2,
  kRmsNoiseLoud,
  kMfpd,
  kRelDistFrames,
};
using Movs = std::array<double, kMovCount>;

// Names as printed, in MOV order.
extern const char* const kMovNames[kMovCount];

// The distortion index (the network's output before the final scaling) and the grade.
double distortion_index(const Movs& movs);
double difference_grade(const Movs& movs);

}  // namespace varq::quality

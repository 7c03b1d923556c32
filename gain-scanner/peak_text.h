#pragma once
// Peak values as report texts, and the headroom ("K") suggestion derived from a peak.
#include <array>
#include <optional>

namespace varq::gain {

// Up to eight texts stay valid at once, so one print call can take eight peaks.
struct PeakFormatter {
  bool db_display = false;
  std::array<std::array<char, 12>, 8> texts{};
  unsigned next = 0;
};

[[nodiscard]] const char* format_peak(PeakFormatter& f, double x);

// K setting that plays a peak of `peak` just below full scale; none for a peak of 0.
[[nodiscard]] std::optional<int> k_suggestion(double peak);

// Peak after applying a gain in hundredths of a dB.
[[nodiscard]] double adjusted_peak(double peak, int gain_hundredths);

}  // namespace varq::gain

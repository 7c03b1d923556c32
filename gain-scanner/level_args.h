#pragma once
// The level argument of the command line: a mode word or a gain in hundredths of a dB.
#include <cstdint>
#include <string_view>

namespace varq::gain {

enum class Mode { Auto, List, ListAll, Set };

struct LevelArg {
  enum class Status { Ok, IllegalNumber, OutOfRange };
  Status status = Status::Ok;
  Mode mode = Mode::Set;
  bool db_display = false;
  bool report = false;
  int32_t hundredths = 0;  // the level of set mode
  std::string_view rest;   // the offending text for IllegalNumber
};

[[nodiscard]] LevelArg parse_level(std::string_view text);

// The percentile of a "--9..." argument as a fraction (95 -> 0.95); false when the text is not a
// percentile argument. A fraction outside (0, 1) is reported through `valid`.
struct PercentileArg {
  bool present = false;
  bool valid = false;
  float fraction = 0.0f;
};
[[nodiscard]] PercentileArg parse_percentile(const char* text);

}  // namespace varq::gain

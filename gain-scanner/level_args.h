#pragma once
// The level argument of the command line: a mode word or a gain in hundredths of a dB.
#include <cstdint>
#include <string_view>

namespace varq::gain {

enum class Mode { Auto, List, ListAll, Set };

struct LevelArg {
  enum class Status { Ok, NotANumber, OutOfRange };
  Status status = Status::Ok;
  Mode mode = Mode::Set;
  bool db_display = false;
  bool report = false;
  int32_t hundredths = 0;  // the level of set mode
};

[[nodiscard]] LevelArg parse_level(std::string_view text);

// The percentile of a "--9..." argument as a fraction (95 -> 0.95); `present` is false when the
// text is not a percentile argument. Text behind "--" that is not wholly a number clears
// `is_number`; a fraction outside (0, 1) clears `valid`.
struct PercentileArg {
  bool present = false;
  bool is_number = false;
  bool valid = false;
  float fraction = 0.0f;
};
[[nodiscard]] PercentileArg parse_percentile(const char* text);

}  // namespace varq::gain

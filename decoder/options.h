#pragma once
// The option table of vqpdec, its help text and banner.
#include <span>
#include <string>
#include <string_view>

#include "decoder/pcm_output.h"
#include "decoder/stream_decoder.h"

namespace varq::dec {

inline constexpr const char* kBannerText = "VRQ Decoder  SV7  1.15v  3DNow/SSE";
inline constexpr const char* kVersion = "1.15";  // the one the banner shows
inline constexpr const char* kBannerFormat = "\r\x1b[1m\r%s\n\x1b[0m\r     \r";
extern const char kHelpText[];  // printed as it is, through "%s"

enum class OptionAction {
  random,
  start,
  duration,
  scale,
  clip_off,
  clip_on,
  gain,
  silent,
  wave,
  aiff,
  raw_le,
  raw_be,
  raw,
  overwrite,
  float_samples
};

// The row an argument selects, tested in table order; false when it is no option (an input).
[[nodiscard]] bool match_option(std::string_view arg, OptionAction& action);

// The word named in the "value missing" message, or nullptr when the option takes no value.
[[nodiscard]] const char* value_word(OptionAction action);

// Settings the options change, read when each input is decoded or each output is created.
struct DriverSettings {
  DecodeSettings decode;
  OutputFormat format;
  bool float_samples = false;  // 32-bit float instead of 16-bit integers
  bool overwrite = false;      // replace existing files without asking
};

// Whether an option's value is a number as a whole: decimal for start, duration and scale (a
// start may also be a word beginning with "m"), an integer for the gain mode.
[[nodiscard]] bool value_is_number(OptionAction action, const char* value);

// Applies an option that needs no value, or one with its value (checked by value_is_number).
void apply_option(OptionAction action, const char* value, DriverSettings& settings);

// Looks at the arguments before the output without acting on them: every option that takes a
// value has one and it is a number, every "--" word is an option (or an existing file), and at
// least one input is named. Prints the reason and
// returns 1 when not; 0 otherwise.
[[nodiscard]] int check_arguments(std::span<const std::string> args);

}  // namespace varq::dec

/*
 * Parses the level and percentile arguments into plain result structs. parse_level compares the
 * text with the table of mode words and hands everything else to parse_number, so a misspelt mode
 * word ends as NotANumber. The level is built digit by digit in integers, the percentile goes
 * through strtod. Neither parser prints anything; the caller judges the status fields.
 */
#include "gain-scanner/level_args.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace varq::gain {
namespace {

struct ModeWord {
  std::string_view word;
  Mode mode;
  bool db_display;
  bool report;
};

constexpr std::array<ModeWord, 10> kModeWords = {{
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
}};

constexpr int64_t kMagnitudeCap = 1'000'000;  // far beyond the 16-bit range, keeps sums small

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

LevelArg parse_number(std::string_view text) {
  LevelArg arg;
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  bool any_digit = false;
  int64_t magnitude = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    any_digit = true;
    // Digits beyond the cap are consumed but not added. The magnitude stays below 10,000,000, so
    // even times 100 it fits the int32_t result and is still out of range.
    if (magnitude < kMagnitudeCap) magnitude = magnitude * 10 + (text[pos] - '0');
  }
  magnitude *= 100;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    static constexpr int kWeights[2] = {10, 1};
    for (int d = 0; d < 2 && pos < text.size() && is_digit(text[pos]); ++d, ++pos) {
      any_digit = true;
      magnitude += kWeights[d] * (text[pos] - '0');
    }
    // The third decimal rounds the magnitude, hence away from zero: "-4.965" gives 496, then 497,
    // and the result is -497.
    if (pos < text.size() && is_digit(text[pos]) && text[pos] >= '5') ++magnitude;
    while (pos < text.size() && is_digit(text[pos])) ++pos;  // decimals past the third
  }
  // Left-over text is refused, and so is text without a digit, such as "", "+" or ".".
  if (pos < text.size() || !any_digit) {
    arg.status = LevelArg::Status::NotANumber;
    return arg;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value < INT16_MIN || value > INT16_MAX) arg.status = LevelArg::Status::OutOfRange;
  arg.hundredths = static_cast<int32_t>(value);
  return arg;
}

}  // namespace

LevelArg parse_level(std::string_view text) {
  for (const ModeWord& w : kModeWords) {
    // The whole word must match, so "--listall" is not taken for "--list" and the order of the
    // table does not matter.
    if (text == w.word) {
      LevelArg arg;
      arg.mode = w.mode;
      arg.db_display = w.db_display;
      arg.report = w.report;
      return arg;
    }
  }
  return parse_number(text);
}

PercentileArg parse_percentile(const char* text) {
  PercentileArg arg;
  if (std::strncmp(text, "--9", 3) != 0) return arg;
  arg.present = true;
  char* end = nullptr;
  // Skipping the two dashes keeps strtod from seeing a sign: "--95" is read as 95 and becomes
  // 0.95.
  double percent = std::strtod(text + 2, &end);
  // "--95x" stops at the x and "--9e999" overflows to infinity; neither counts as a number.
  arg.is_number = *end == '\0' && std::isfinite(percent);
  arg.fraction = static_cast<float>(percent / 100.0);
  // The engine needs a fraction 1 - p strictly between 0 and 1.
  arg.valid = arg.is_number && arg.fraction > 0.0f && arg.fraction < 1.0f;
  return arg;
}

}  // namespace varq::gain

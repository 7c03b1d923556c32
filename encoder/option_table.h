#pragma once
// The options of vqpenc in the order in which they are compared.
#include "encoder/settings.h"
#include "encoder/tag_list.h"

namespace varq::enc {

struct OptionContext {
  EncoderSettings& settings;
  TagList& tags;
  const char* word;  // the option without its dashes
};

// What an option's value must look like; numbers are checked before anything is applied.
enum class OptionValue {
  kNone,      // the option takes no value
  kText,      // any text
  kReal,      // a number as the C library reads one (also "inf" and "nan")
  kInteger,   // a decimal integer
  kRealPair,  // x or x,y
  kTwoReals,  // x,y
};

struct OptionEntry {
  const char* name;
  bool takes_value;
  int (*apply)(OptionContext& ctx, const char* value);  // -1 ends the run
  OptionValue value_kind;
};

// The first entry whose name equals `word` exactly, or null.
const OptionEntry* find_option(const char* word);

// Whether `value` has the form an option of this kind needs (no message).
[[nodiscard]] bool well_formed(OptionValue kind, const char* value);

// 0 when `value` has the form the option needs, else -1 after
// "<option>: '<value>' is not a number" (or the message for a short `--kbd`).
[[nodiscard]] int check_option_value(const OptionEntry& option, const char* word,
                                     const char* value);

// Strict readers: the whole text must be the number. Integers beyond int are clamped.
[[nodiscard]] bool read_real(const char* text, double& value);
[[nodiscard]] bool read_integer(const char* text, int& value);

// `--tag` and `--tagfile`, shared with the tests.
void add_tag_option(TagList& tags, const char* key_value);
void add_tagfile_option(TagList& tags, const char* key_file);

}  // namespace varq::enc

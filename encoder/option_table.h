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

struct OptionEntry {
  const char* name;
  bool takes_value;
  int (*apply)(OptionContext& ctx, const char* value);  // -1 ends the run
};

// The first entry whose name equals `word` exactly, or null.
const OptionEntry* find_option(const char* word);

// `--tag` and `--tagfile`, shared with the tests.
void add_tag_option(TagList& tags, const char* key_value);
void add_tagfile_option(TagList& tags, const char* key_file);

}  // namespace varq::enc

// Encoder settings of the public interface: the quality or profile word, then vqpenc's own
// option table for the expert options that shape the stream.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/option_table.h"
#include "encoder_state.h"
#include "format/stream_header.h"

namespace varq::lib {
namespace {

using namespace varq::enc;

// Turns the caller's settings struct into filled-in encoder settings and an initialised frame
// pipeline. A base quality is set first, a profile word or the numeric quality goes on top, and
// the option text is applied last, word by word, so a later word wins over an earlier one that
// sets the same value. Profile and options both run through the same option table, whose entries
// write into the encoder's own settings and tags. The pipeline is built only once the settings are
// final; an error returns before that and leaves the settings partly changed.
constexpr int kDelay = 481;

// Options that change what vqpenc writes into the stream; the rest are about files, fades,
// messages and tags, which the caller handles itself.
constexpr const char* kStreamOptions[] = {
    "telephone", "thumb",   "radio",    "standard", "normal",   "xtreme",   "extreme",  "insane",
    "braindead", "quality", "scale",    "kbd",      "ans",      "predict",  "ltq_var",  "ath_var",
    "pns",       "minval",  "transdet", "shortthr", "noxlevel", "nmt",      "tmn",      "cvd",
    "ms",        "minSMR",  "tmpMask",  "ltq_max",  "ath_max",  "ltq_gain", "ath_gain", "ltq",
    "ath",       "noco",    "newcomb",  "ape1",     "ape2",     "lowdelay", "bw",       "lowpass",
};

bool stream_option(const char* word) {
  return std::any_of(std::begin(kStreamOptions), std::end(kStreamOptions),
                     [&](const char* o) { return std::strcmp(o, word) == 0; });
}

// Splits at whitespace with no quoting, so a value cannot contain a space. Options take effect as
// they are reached: those in front of a bad word stay applied when VARQ_EINVAL is returned. Empty
// text is accepted and changes nothing.
int parse_options(EncoderSettings& s, TagList& tags, const char* text) {
  std::vector<std::string> words;
  for (const char* p = text; *p != '\0';) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* begin = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Trailing whitespace leaves p at begin, which must not add an empty word.
    if (p > begin) words.emplace_back(begin, p);
  }
  OptionContext ctx{s, tags, nullptr};
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 3 || w[0] != '-' || w[1] != '-') return VARQ_EINVAL;
    const char* word = w.c_str() + 2;
    const OptionEntry* option = find_option(word);
    if (option == nullptr || !stream_option(word)) return VARQ_EINVAL;
    const char* value = nullptr;
    if (option->takes_value) {
      // The next word is the value whatever it looks like: in "--scale --ms", "--ms" goes to
      // well_formed as the value of scale.
      if (i + 1 >= words.size()) return VARQ_EINVAL;
      value = words[++i].c_str();
      if (!well_formed(option->value_kind, value)) return VARQ_EINVAL;
    }
    // Three options print advice on vqpenc's console; their values are set here directly.
    if (std::strcmp(word, "scale") == 0) {
      // strtod stops at the comma: "0.5,0.8" first sets both sides to 0.5, then the right one to
      // 0.8.
      s.scale_left = s.scale_right = static_cast<float>(std::strtod(value, nullptr));
      if (const char* comma = std::strchr(value, ','))
        s.scale_right = std::strtof(comma + 1, nullptr);
    } else if (std::strcmp(word, "cvd") == 0) {
      s.cvd = std::atoi(value);
    } else if (std::strcmp(word, "minSMR") == 0) {
      s.minSMR = static_cast<float>(std::strtod(value, nullptr));
    } else if (std::strcmp(word, "quality") == 0 && !(std::strtod(value, nullptr) <= 10)) {
      // The negated comparison also catches NaN.
      return VARQ_EINVAL;
    } else if (float a, b;
               std::strcmp(word, "kbd") == 0 && std::sscanf(value, "%f,%f", &a, &b) < 2) {
      // Both numbers are required, so "4" is refused; a and b serve only this check, and apply
      // gets the text itself.
      return VARQ_EINVAL;
    } else {
      ctx.word = word;
      if (option->apply(ctx, value) < 0) return VARQ_EINVAL;
    }
  }
  return VARQ_OK;
}

// The modes the model knows; others would make it print a complaint per frame.
bool valid_stereo_mode(int ms) {
  for (const int m : {0, 3, 4, 5, 6, 10, 11, 12, 13, 15, 22})
    if (ms == m) return true;
  return false;
}

}  // namespace

int configure(varq_encoder& e, const varq_encoder_settings& in) {
  EncoderSettings& s = e.settings;
  if (sample_rate_index(in.sample_rate) < 0) return VARQ_EINVAL;
  if (in.channels != 1 && in.channels != 2) return VARQ_EINVAL;
  e.channels = in.channels;
  s.sample_rate = static_cast<float>(in.sample_rate);
  set_quality(s, 5);
  // A profile wins over the numeric quality, which is then not even range-checked.
  if (in.profile != nullptr) {
    std::string word = in.profile;
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* const profiles[] = {"telephone", "thumb",   "radio",  "standard", "normal",
                                    "xtreme",    "extreme", "insane", "braindead"};
    // Must come before the lookup below, whose result is dereferenced without a null check.
    if (std::none_of(std::begin(profiles), std::end(profiles),
                     [&](const char* p) { return word == p; }))
      return VARQ_EINVAL;
    OptionContext ctx{s, e.tags, word.c_str()};
    (void)find_option(word.c_str())->apply(ctx, nullptr);
  } else {
    if (!(in.quality >= 0 && in.quality <= 10)) return VARQ_EINVAL;
    set_quality(s, in.quality);
  }
  if (in.options != nullptr)
    if (const int r = parse_options(s, e.tags, in.options); r != VARQ_OK) return r;
  // Tested on the final value, after profile and options have had their say.
  if (!valid_stereo_mode(s.ms)) return VARQ_EINVAL;
  fit_profile(s);
  init_frame_pipeline(e.pipeline, s);
  return VARQ_OK;
}

}  // namespace varq::lib

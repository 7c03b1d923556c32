/*
 * Maps each option word to an entry that tells whether it takes a value, what form the value must
 * have and which function applies it. The functions write to the settings or the tag list in the
 * OptionContext and return 0 to go on or -1 to end the run. check_option_value has to come before
 * apply, because the conversions used while applying report no bad text: they just yield a number.
 * Options act in the order they are applied, so a later one can overwrite a field that an earlier
 * one set.
 */
#include "encoder/option_table.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/messages.h"
#include "encoder/tag_import.h"

namespace varq::enc {

namespace {

using Ctx = OptionContext;

// Reads the leading number and ignores the rest, which apply_scale relies on: "0.9,0.8" gives 0.9.
// Text that starts with no number gives 0.
float fval(const char* v) {
  return static_cast<float>(std::strtod(v, nullptr));
}
// Text that is not an integer as a whole gives 0: for "12x" read_integer stores 12 but returns
// false, and the 12 is dropped.
int ival(const char* v) {
  int n = 0;
  return read_integer(v, n) ? n : 0;
}
float non_negative(float x) {
  return x < 0 ? 0 : x;
}

// Counts up, so repeating the option raises the level.
int apply_verbose(Ctx& c, const char*) {
  ++c.settings.verbose;
  return 0;
}

int apply_quality(Ctx& c, const char* v) {
  set_quality(c.settings, fval(v));
  return 0;
}

int apply_fadein(Ctx& c, const char* v) {
  c.settings.fadein = non_negative(fval(v));
  return 0;
}

int apply_fadeout(Ctx& c, const char* v) {
  c.settings.fadeout = non_negative(fval(v));
  return 0;
}

int apply_fade(Ctx& c, const char* v) {
  c.settings.fadein = c.settings.fadeout = non_negative(fval(v));
  return 0;
}

// Takes the double from strtod directly, without the rounding to float that fval does.
int apply_dur(Ctx& c, const char* v) {
  c.settings.dur = std::strtod(v, nullptr);
  return 0;
}

// Only the upper end is limited: 40 becomes 32.
int apply_predict(Ctx& c, const char* v) {
  c.settings.predict = std::min(ival(v), 32);
  return 0;
}

int apply_xlevel(Ctx&, const char*) {
  say("\nXlevel coding now enabled by default, --xlevel ignored.\n");
  return 0;
}

// Works from the moment it is applied: warnings that options applied later give through say are no
// longer shown.
int apply_silent(Ctx&, const char*) {
  set_messages_silent(true);
  return 0;
}

int apply_scale(Ctx& c, const char* v) {
  auto& s = c.settings;
  s.scale_left = s.scale_right = fval(v);
  if (const char* comma = std::strchr(v, ',')) s.scale_right = fval(comma + 1);
  // The f suffix is needed: the setting was rounded to float, and that value never equals the
  // double 0.97 or 0.98.
  if (s.scale_left == 0.97f || s.scale_left == 0.98f) {
    say("--scale 0.97 or --scale 0.98 is nearly useless to prevent clipping. Use levelscan tool\n"
        "to determine EXACT attenuation to avoid clipping. Factor can be between 0.696 and "
        "1.000.\n");
    say("See %sclipping.html for details.\n\n", kWebAddress);
  }
  return 0;
}

// Both numbers are read into locals first, so a failed read leaves the settings untouched.
int apply_kbd(Ctx& c, const char* v) {
  float a = 0, b = 0;
  if (std::sscanf(v, "%f,%f", &a, &b) < 2) {
    say("%s: missing two arguments", c.word);
    return -1;
  }
  c.settings.kbd1 = a;
  c.settings.kbd2 = b;
  return 0;
}

// A value outside 0.001 to 1000 falls back to 1 and not to the nearer limit, so 2000 gives 1. NaN
// fails both comparisons and gives 1 too.
int apply_fadeshape(Ctx& c, const char* v) {
  const float x = fval(v);
  c.settings.fadeshape = (x >= 0.001f && x <= 1000.0f) ? x : 1.0f;
  return 0;
}

// Values on either side of 0 to 6 become 6, so -1 gives 6 and not 0.
int apply_ans(Ctx& c, const char* v) {
  const int n = ival(v);
  c.settings.ans = (n > 6 || n < 0) ? 6 : n;
  return 0;
}

int apply_cvd(Ctx& c, const char* v) {
  c.settings.cvd = ival(v);
  if (c.settings.cvd == 0) say("\nDisabling CVD always reduces quality!\a\n");
  return 0;
}

int apply_model(Ctx& c, const char* v) {
  // The whole word is compared first; after that the first letter is enough to tell the two models
  // apart.
  if (std::strcmp(v, "classic") == 0 || std::strcmp(v, "tuned") == 0) {
    c.settings.model = v[0] == 'c' ? kClassicModel : kTunedModel;
    return 0;
  }
  say("--model: '%s' is not a model (classic or tuned)\n", v);
  return -1;
}

// The warning compares with the value in force at this point, so a repeated option is measured
// against the one before it.
int apply_min_smr(Ctx& c, const char* v) {
  const float x = fval(v);
  if (x < c.settings.minSMR) say("This option usage may reduces quality!\a\n");
  c.settings.minSMR = x;
  return 0;
}

// Messages printed before this option is applied have already gone to the old destination.
int apply_stderr(Ctx&, const char* v) {
  redirect_messages(v);
  return 0;
}

// Read with the file names, before any option applies (command_line.cpp).
int apply_output_dir(Ctx&, const char*) {
  return 0;
}

int apply_noco(Ctx& c, const char*) {
  c.settings.quant_gain.fill(1.0f);
  return 0;
}

int apply_tag(Ctx& c, const char* v) {
  add_tag_option(c.tags, v);
  return 0;
}

// Passes on the result of add_cover_option, so a cover can end the run, while apply_tag and
// apply_tagfile return 0 whatever happens.
int apply_cover(Ctx& c, const char* v) {
  return add_cover_option(c.tags, v);
}

int apply_tagfile(Ctx& c, const char* v) {
  add_tagfile_option(c.tags, v);
  return 0;
}

// The lambdas in these macros capture nothing, so they convert to the plain function pointer that
// OptionEntry::apply needs; the quality is pasted into the body as a constant.
#define QUALITY(word, q)              \
  {                                   \
    word, false,                      \
        [](Ctx& c, const char*) {     \
          set_quality(c.settings, q); \
          return 0;                   \
        },                            \
        OptionValue::kNone            \
  }
// The kReal kind goes with fval: it lets check_option_value refuse text that fval would turn into
// 0 without a word.
#define FLOAT(word, field)            \
  {                                   \
    word, true,                       \
        [](Ctx& c, const char* v) {   \
          c.settings.field = fval(v); \
          return 0;                   \
        },                            \
        OptionValue::kReal            \
  }
// Pairs ival with kInteger for the same reason; numbers beyond int arrive clamped.
#define INT(word, field)              \
  {                                   \
    word, true,                       \
        [](Ctx& c, const char* v) {   \
          c.settings.field = ival(v); \
          return 0;                   \
        },                            \
        OptionValue::kInteger         \
  }
// For options without a value: the word alone stores the constant x, so several words can share
// one field, as the overwrite modes do.
#define SET(word, field, x)       \
  {                               \
    word, false,                  \
        [](Ctx& c, const char*) { \
          c.settings.field = x;   \
          return 0;               \
        },                        \
        OptionValue::kNone        \
  }
// The parameter named text is pasted after TagText::, so the table passes kText or kTextList to
// choose the enumerator.
#define TAG(word, key, text)                         \
  {                                                  \
    word, true,                                      \
        [](Ctx& c, const char* v) {                  \
          tag_add(c.tags, key, v, TagText::text, 0); \
          return 0;                                  \
        },                                           \
        OptionValue::kText                           \
  }

// clang-format off
const OptionEntry kOptions[] = {
    {"verbose", false, apply_verbose, OptionValue::kNone},
    QUALITY("telephone", 2), QUALITY("thumb", 3), QUALITY("radio", 4),
    QUALITY("standard", 5), QUALITY("normal", 5),
    QUALITY("xtreme", 6), QUALITY("extreme", 6),
    QUALITY("insane", 7), QUALITY("braindead", 8),
    {"quality", true, apply_quality, OptionValue::kReal},
    SET("neveroverwrite", overwrite_mode, kNeverOverwrite),
    SET("forcewrite", overwrite_mode, kOverwrite), SET("overwrite", overwrite_mode, kOverwrite),
    SET("interactive", overwrite_mode, kAskOverwrite),
    SET("delinput", delete_input, true), SET("delete", delete_input, true),
    SET("deleteinput", delete_input, true),
    {"scale", true, apply_scale, OptionValue::kRealPair},
    {"kbd", true, apply_kbd, OptionValue::kTwoReals},
    {"fadein", true, apply_fadein, OptionValue::kReal},
    {"fadeout", true, apply_fadeout, OptionValue::kReal},
    {"fade", true, apply_fade, OptionValue::kReal},
    {"fadeshape", true, apply_fadeshape, OptionValue::kReal},
    FLOAT("skip", skip), FLOAT("start", skip),
    {"dur", true, apply_dur, OptionValue::kReal},
    {"duration", true, apply_dur, OptionValue::kReal},
    {"ans", true, apply_ans, OptionValue::kInteger},
    {"predict", true, apply_predict, OptionValue::kInteger},
    FLOAT("ltq_var", ltq_var), FLOAT("ath_var", ltq_var),
    FLOAT("pns", PNS),
    INT("minval", minval),
    FLOAT("transdet", transdet),
    FLOAT("shortthr", shortthr),
    SET("noxlevel", xlevel, false),
    {"xlevel", false, apply_xlevel, OptionValue::kNone},
    FLOAT("nmt", NMT), FLOAT("tmn", TMN),
    {"cvd", true, apply_cvd, OptionValue::kInteger},
    INT("ms", ms),
    {"model", true, apply_model, OptionValue::kText},
    {"minSMR", true, apply_min_smr, OptionValue::kReal},
    INT("tmpMask", tmpMask),
    FLOAT("ltq_max", ltq_max), FLOAT("ath_max", ltq_max),
    FLOAT("ltq_gain", ltq_gain), FLOAT("ath_gain", ltq_gain),
    {"silent", false, apply_silent, OptionValue::kNone},
    {"quiet", false, apply_silent, OptionValue::kNone},
    {"stderr", true, apply_stderr, OptionValue::kText},
    {"output-dir", true, apply_output_dir, OptionValue::kText},
    INT("ltq", ltq), INT("ath", ltq),
    {"noco", false, apply_noco, OptionValue::kNone},
    INT("newcomb", newcomb),
    SET("ape1", ape_version, 1000), SET("ape2", ape_version, 2000),
    SET("lowdelay", lowdelay, true),
    FLOAT("bw", bw), FLOAT("lowpass", bw),
    INT("displayupdatetime", displayupdatetime),
    TAG("artist", "Artist", kText), TAG("album", "Album", kText),
    TAG("debutalbum", "Debut Album", kText), TAG("publisher", "Publisher", kText),
    TAG("conductor", "Conductor", kText), TAG("title", "Title", kText),
    TAG("subtitle", "Subtitle", kText), TAG("track", "Track", kText),
    TAG("comment", "Comment", kText), TAG("composer", "Composer", kText),
    TAG("copyright", "Copyright", kText), TAG("publicationright", "Publicationright", kText),
    TAG("filename", "File", kText), TAG("recordlocation", "Record Location", kText),
    TAG("recorddate", "Record Date", kText), TAG("ean/upc", "EAN/UPC", kText),
    TAG("year", "Year", kText), TAG("releasedate", "Year", kText),
    TAG("genre", "Genre", kText), TAG("media", "Media", kText),
    TAG("index", "Index", kTextList), TAG("isrc", "ISRC", kText),
    TAG("abstract", "Abstract", kText), TAG("bibliography", "Bibliography", kText),
    TAG("introplay", "Introplay", kTextList),
    {"tag", true, apply_tag, OptionValue::kText},
    {"tagfile", true, apply_tagfile, OptionValue::kText},
    {"cover", true, apply_cover, OptionValue::kText},
};
// clang-format on

#undef QUALITY
#undef FLOAT
#undef INT
#undef SET
#undef TAG

}  // namespace

// strtod leaves end at text when it converts nothing, which refuses an empty value, and the
// terminator test refuses "1.5x". Leading blanks are accepted, trailing ones are not. The value is
// written even when the result is false.
bool read_real(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// strtol stops at the limits of long and the clamp then brings the number into int, so
// "3000000000" is accepted as 2147483647. As in read_real, value is written on failure too.
bool read_integer(const char* text, int& value) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  value = static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
  return end != text && *end == '\0';
}

namespace {

// x, or x and y around the first ","; with `need_pair` the comma is required.
bool read_pair(const char* text, bool need_pair) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) {
    double x = 0;
    return !need_pair && read_real(text, x);
  }
  // Only the first comma splits the text: "1,2,3" leaves "2,3" for the second number, which
  // read_real refuses.
  const std::string first(text, static_cast<size_t>(comma - text));
  double x = 0, y = 0;
  return read_real(first.c_str(), x) && read_real(comma + 1, y);
}

}  // namespace

// The numbers read here are thrown away, as only the form counts; the apply function converts the
// text again.
bool well_formed(OptionValue kind, const char* v) {
  double x = 0;
  int n = 0;
  switch (kind) {
    case OptionValue::kReal:
      return read_real(v, x);
    case OptionValue::kInteger:
      return read_integer(v, n);
    case OptionValue::kRealPair:
      return read_pair(v, false);
    case OptionValue::kTwoReals:
      return read_pair(v, true);
    case OptionValue::kNone:
    case OptionValue::kText:
      break;
  }
  return true;
}

// A null value passes, so the check can also be made for options given without one.
int check_option_value(const OptionEntry& option, const char* word, const char* value) {
  if (value == nullptr || well_formed(option.value_kind, value)) return 0;
  float a = 0, b = 0;
  // Tells a missing number from a malformed one: "1" yields one number and gets this message,
  // while "1,2x" yields two and is reported below as not a number.
  if (option.value_kind == OptionValue::kTwoReals && std::sscanf(value, "%f,%f", &a, &b) < 2) {
    say("%s: missing two arguments", word);
    return -1;
  }
  say("--%s: '%s' is not a number\n", word, value);
  return -1;
}

// Case counts and abbreviations do not match, so "minsmr" finds nothing. The pointer leads into
// the static table and stays valid for the whole run.
const OptionEntry* find_option(const char* word) {
  for (const OptionEntry& o : kOptions)
    if (std::strcmp(o.name, word) == 0) return &o;
  return nullptr;
}

}  // namespace varq::enc

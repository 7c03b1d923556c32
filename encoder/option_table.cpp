/*
 * Maps each option word to a small handler that writes the parsed value into the settings or the
 * tag list held by the OptionContext. Options that need a check, a limit or a message have a named
 * apply function; the plain ones are generated by macros inside the table. Console silence and
 * redirection are the exception: they act on the whole process and not on the context. find_option
 * only looks the entry up, and its caller runs apply with the value text.
 */
#include "encoder/option_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder/messages.h"

namespace varq::enc {

namespace {

using Ctx = OptionContext;

// Parsing stops at the first character that does not belong to the number, and text without a
// number gives 0. apply_scale relies on this: "0.9,0.8" reads as 0.9.
float fval(const char* v) {
  return static_cast<float>(std::strtod(v, nullptr));
}
// As with fval, trailing text is ignored and a word without digits gives 0, so handlers cannot
// tell "abc" from "0".
int ival(const char* v) {
  return std::atoi(v);
}
float non_negative(float x) {
  return x < 0 ? 0 : x;
}

// Counts up instead of setting a flag, so repeating the option raises the level.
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

int apply_dur(Ctx& c, const char* v) {
  c.settings.dur = std::strtod(v, nullptr);
  return 0;
}

// Only the upper end is limited: 40 becomes 32, while 12 stays 12.
int apply_predict(Ctx& c, const char* v) {
  c.settings.predict = std::min(ival(v), 32);
  return 0;
}

// Accepted so that old command lines still run, but it leaves the xlevel setting as it is.
int apply_xlevel(Ctx&, const char*) {
  say("\nXlevel coding now enabled by default, --xlevel ignored.\n");
  return 0;
}

int apply_silent(Ctx&, const char*) {
  set_messages_silent(true);
  return 0;
}

int apply_scale(Ctx& c, const char* v) {
  auto& s = c.settings;
  // One number scales both channels; a second one after a comma replaces the right factor.
  // "0.9,0.8" gives 0.9 left and 0.8 right, "0.9" gives 0.9 for both.
  s.scale_left = s.scale_right = fval(v);
  if (const char* comma = std::strchr(v, ',')) s.scale_right = fval(comma + 1);
  // The constants need their f suffix: fval has rounded to float, and a float never equals the
  // double 0.97. The factor stays in force; the user only gets a hint.
  if (s.scale_left == 0.97f || s.scale_left == 0.98f) {
    say("--scale 0.97 or --scale 0.98 is nearly useless to prevent clipping. Use levelscan tool\n"
        "to determine EXACT attenuation to avoid clipping. Factor can be between 0.696 and "
        "1.000.\n");
    say("See %sclipping.html for details.\n\n", kWebAddress);
  }
  return 0;
}

int apply_kbd(Ctx& c, const char* v) {
  float a = 0, b = 0;
  // Parsed into locals first, so an incomplete value such as "5" (one conversion) leaves both
  // settings untouched. This is the one handler in the table that returns -1.
  if (std::sscanf(v, "%f,%f", &a, &b) < 2) {
    say("%s: missing two arguments", c.word);
    return -1;
  }
  c.settings.kbd1 = a;
  c.settings.kbd2 = b;
  return 0;
}

int apply_fadeshape(Ctx& c, const char* v) {
  const float x = fval(v);
  // A value outside the range falls back to 1.0 and is not moved to the nearer limit: 2000 gives
  // 1.0, and so does text without a number, which parses as 0.
  c.settings.fadeshape = (x >= 0.001f && x <= 1000.0f) ? x : 1.0f;
  return 0;
}

int apply_ans(Ctx& c, const char* v) {
  const int n = ival(v);
  // Both ends fall back to the maximum: 7 and -1 each give 6, while 0 to 6 are kept.
  c.settings.ans = (n > 6 || n < 0) ? 6 : n;
  return 0;
}

int apply_cvd(Ctx& c, const char* v) {
  c.settings.cvd = ival(v);
  // Text without digits also parses as 0 and so brings up this warning.
  if (c.settings.cvd == 0) say("\nDisabling CVD always reduces quality!\a\n");
  return 0;
}

int apply_min_smr(Ctx& c, const char* v) {
  const float x = fval(v);
  // Must come before the assignment, because it compares the new value with the one in force until
  // now. The new value is stored either way.
  if (x < c.settings.minSMR) say("This option usage may reduces quality!\a\n");
  c.settings.minSMR = x;
  return 0;
}

int apply_stderr(Ctx&, const char* v) {
  // The result is 0 even if the file cannot be opened, so the run goes on with messages going
  // where they went before.
  redirect_messages(v);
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

int apply_tagfile(Ctx& c, const char* v) {
  add_tagfile_option(c.tags, v);
  return 0;
}

// The generators build lambdas without captures, since only those convert to the plain function
// pointer in OptionEntry. Whatever varies between entries must therefore be pasted in as a
// constant or a member name.
#define QUALITY(word, q)                   \
  {                                        \
    word, false, [](Ctx& c, const char*) { \
      set_quality(c.settings, q);          \
      return 0;                            \
    }                                      \
  }
#define FLOAT(word, field)                  \
  {                                         \
    word, true, [](Ctx& c, const char* v) { \
      c.settings.field = fval(v);           \
      return 0;                             \
    }                                       \
  }
#define INT(word, field)                    \
  {                                         \
    word, true, [](Ctx& c, const char* v) { \
      c.settings.field = ival(v);           \
      return 0;                             \
    }                                       \
  }
// Takes no value from the command line; x is fixed in the table, which lets several words such as
// "forcewrite" and "overwrite" share one effect.
#define SET(word, field, x)                \
  {                                        \
    word, false, [](Ctx& c, const char*) { \
      c.settings.field = x;                \
      return 0;                            \
    }                                      \
  }
// The stored key is the second argument and may differ from the option word: "releasedate" is
// stored as "Year". The third is a bare enumerator name, as the macro puts TagText:: in front of
// it.
#define TAG(word, key, text)                     \
  {                                              \
    word, true, [](Ctx& c, const char* v) {      \
      tag_add(c.tags, key, v, TagText::text, 0); \
      return 0;                                  \
    }                                            \
  }

// clang-format off
const OptionEntry kOptions[] = {
    {"verbose", false, apply_verbose},
    QUALITY("telephone", 2), QUALITY("thumb", 3), QUALITY("radio", 4),
    QUALITY("standard", 5), QUALITY("normal", 5),
    QUALITY("xtreme", 6), QUALITY("extreme", 6),
    QUALITY("insane", 7), QUALITY("braindead", 8),
    {"quality", true, apply_quality},
    SET("neveroverwrite", overwrite_mode, kNeverOverwrite),
    SET("forcewrite", overwrite_mode, kOverwrite), SET("overwrite", overwrite_mode, kOverwrite),
    SET("interactive", overwrite_mode, kAskOverwrite),
    SET("delinput", delete_input, true), SET("delete", delete_input, true),
    SET("deleteinput", delete_input, true),
    {"scale", true, apply_scale},
    {"kbd", true, apply_kbd},
    {"fadein", true, apply_fadein},
    {"fadeout", true, apply_fadeout},
    {"fade", true, apply_fade},
    {"fadeshape", true, apply_fadeshape},
    FLOAT("skip", skip), FLOAT("start", skip),
    {"dur", true, apply_dur},
    {"duration", true, apply_dur},
    {"ans", true, apply_ans},
    {"predict", true, apply_predict},
    FLOAT("ltq_var", ltq_var), FLOAT("ath_var", ltq_var),
    FLOAT("pns", PNS),
    INT("minval", minval),
    FLOAT("transdet", transdet),
    FLOAT("shortthr", shortthr),
    SET("noxlevel", xlevel, false),
    {"xlevel", false, apply_xlevel},
    FLOAT("nmt", NMT), FLOAT("tmn", TMN),
    {"cvd", true, apply_cvd},
    INT("ms", ms),
    {"minSMR", true, apply_min_smr},
    INT("tmpMask", tmpMask),
    FLOAT("ltq_max", ltq_max), FLOAT("ath_max", ltq_max),
    FLOAT("ltq_gain", ltq_gain), FLOAT("ath_gain", ltq_gain),
    {"silent", false, apply_silent},
    {"quiet", false, apply_silent},
    {"stderr", true, apply_stderr},
    INT("ltq", ltq), INT("ath", ltq),
    {"noco", false, apply_noco},
    INT("newcomb", newcomb),
    SET("ape1", ape_version, 1000), SET("ape2", ape_version, 2000),
    SET("lowdelay", lowdelay, true),
    FLOAT("bw", bw), FLOAT("lowpass", bw),
    INT("displayupdatetime", displayupdatetime),
    TAG("artist", "Artist", kLatin1), TAG("album", "Album", kLatin1),
    TAG("debutalbum", "Debut Album", kLatin1), TAG("publisher", "Publisher", kLatin1),
    TAG("conductor", "Conductor", kLatin1), TAG("title", "Title", kLatin1),
    TAG("subtitle", "Subtitle", kLatin1), TAG("track", "Track", kLatin1),
    TAG("comment", "Comment", kLatin1), TAG("composer", "Composer", kLatin1),
    TAG("copyright", "Copyright", kLatin1), TAG("publicationright", "Publicationright", kLatin1),
    TAG("filename", "File", kLatin1), TAG("recordlocation", "Record Location", kLatin1),
    TAG("recorddate", "Record Date", kLatin1), TAG("ean/upc", "EAN/UPC", kLatin1),
    TAG("year", "Year", kLatin1), TAG("releasedate", "Year", kLatin1),
    TAG("genre", "Genre", kLatin1), TAG("media", "Media", kLatin1),
    TAG("index", "Index", kLatin1List), TAG("isrc", "ISRC", kLatin1),
    TAG("abstract", "Abstract", kLatin1), TAG("bibliography", "Bibliography", kLatin1),
    TAG("introplay", "Introplay", kLatin1List),
    {"tag", true, apply_tag},
    {"tagfile", true, apply_tagfile},
};
// clang-format on

#undef QUALITY
#undef FLOAT
#undef INT
#undef SET
#undef TAG

}  // namespace

// The whole word must match, including case: "fade" does not find "fadein", and "minsmr" does not
// find "minSMR". The pointer refers to the static table, so it stays valid and must not be freed.
// A null word is not allowed.
const OptionEntry* find_option(const char* word) {
  for (const OptionEntry& o : kOptions)
    if (std::strcmp(o.name, word) == 0) return &o;
  return nullptr;
}

}  // namespace varq::enc

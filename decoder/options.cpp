/*
 * Recognises command line options, checks their values and carries them into the driver's
 * settings. match_option turns a word into an action through the table, and value_word tells
 * whether that action consumes the next argument. check_arguments walks the whole list with these
 * two and changes no settings, while apply_option carries out one action. Both rely on the same
 * number parsers, so a value that passes the check also converts when applied. An option that
 * takes a value needs its case in value_word as well as in apply_option.
 */
#include "decoder/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/console.h"

namespace varq::dec {
namespace {

struct Row {
  const char* word;
  std::size_t n;  // the shortest text that selects it
  OptionAction action;
};

// Tested in this order; the first-letter rows of old stand for the words they abbreviate.
constexpr Row kOptionRows[] = {
    {"random", 3, OptionAction::random},
    {"start", 2, OptionAction::start},
    {"skip", 2, OptionAction::start},
    {"duration", 2, OptionAction::duration},
    {"scale", 2, OptionAction::scale},
    {"noprev", 3, OptionAction::clip_off},
    {"noclip", 3, OptionAction::clip_off},
    {"prev", 1, OptionAction::clip_on},
    {"clip", 1, OptionAction::clip_on},
    {"gain", 1, OptionAction::gain},
    {"silent", 2, OptionAction::silent},
    {"quiet", 1, OptionAction::silent},
    {"wave", 1, OptionAction::wave},
    {"aiff", 1, OptionAction::aiff},
    {"raw-le", 5, OptionAction::raw_le},
    {"raw-be", 5, OptionAction::raw_be},
    {"raw", 3, OptionAction::raw},
    {"overwrite", 2, OptionAction::overwrite},
    {"float", 2, OptionAction::float_samples},
};

// The text is the word or its beginning, at least n characters long.
bool selects(std::string_view text, const Row& row) {
  // For "duration" with n = 2, "du" and "dur" match, "d" is too short, and "durations" fails
  // because the word does not begin with it.
  const std::string_view word(row.word);
  return text.size() >= row.n && word.starts_with(text);
}

// The whole text must be a number: "10s" and an empty text fail, and so does NaN, but infinity
// passes. On failure value is still overwritten.
bool whole_double(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && !std::isnan(value);
}

bool whole_int(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return false;
  // Out-of-range numbers saturate instead of wrapping: 3000000000 becomes INT_MAX. On the failure
  // path above, value stays untouched.
  value = static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
  return true;
}

// A mistyped option is never taken for an input, unless a file of that name is there.
bool unknown_option(const std::string& arg) {
  struct stat st {};
  // A bare "--" is left to count as an input. lstat does not follow links, so a dangling link of
  // that name counts as a file too.
  return arg.size() > 2 && arg.starts_with("--") && ::lstat(arg.c_str(), &st) != 0;
}

}  // namespace

bool value_is_number(OptionAction action, const char* value) {
  double d = 0;
  int n = 0;
  // Any text that begins with 'm' passes, as apply_option looks at the first character alone.
  if (action == OptionAction::start && value[0] == 'm') return true;
  return action == OptionAction::gain ? whole_int(value, n) : whole_double(value, d);
}

// Returns 0 when the arguments can be used, and 1 after printing a message or the help.
int check_arguments(std::span<const std::string> args) {
  bool input = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    OptionAction action{};
    if (!match_option(args[i], action)) {
      if (unknown_option(args[i])) {
        console_message("\nvqpdec: unknown option '%s'\n", args[i].c_str());
        return 1;
      }
      input = true;
      continue;
    }
    const char* word = value_word(action);
    if (word == nullptr) continue;
    if (i + 1 >= args.size()) {
      console_message("\nvqpdec: --%s x?\n\n", word);
      return 1;
    }
    // Stepping over the value keeps it from being matched as an option or counted as an input.
    const std::string& value = args[++i];
    if (!value_is_number(action, value.c_str())) {
      // i already stands on the value, so i - 1 is the option as the user typed it.
      console_message("\nvqpdec: %s: '%s' is not a number\n", args[i - 1].c_str(), value.c_str());
      return 1;
    }
  }
  if (!input) {
    // The help goes through "%s" because it contains percent signs that would otherwise be read as
    // conversions.
    console_message("%s", kHelpText);
    return 1;
  }
  return 0;
}

// action is written only on a match. For "--" the remaining text is empty, which no row accepts,
// since each asks for at least one character.
bool match_option(std::string_view arg, OptionAction& action) {
  if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') return false;
  const std::string_view text = arg.substr(2);
  // The first matching row wins, so order and minimum lengths work together: "raw" is too short
  // for the raw-le and raw-be rows and reaches its own, while "raw-l" selects raw-le.
  for (const Row& r : kOptionRows) {
    if (selects(text, r)) {
      action = r.action;
      return true;
    }
  }
  return false;
}

const char* value_word(OptionAction action) {
  switch (action) {
    case OptionAction::start:
      return "start";
    case OptionAction::duration:
      return "duration";
    case OptionAction::scale:
      return "scale";
    case OptionAction::gain:
      return "gain";
    default:
      // A null result means that the option stands alone.
      return nullptr;
  }
}

// value must not be null for the actions that value_word names; the others ignore it. Repeated
// options overwrite each other, so the last one counts.
void apply_option(OptionAction action, const char* value, DriverSettings& s) {
  switch (action) {
    case OptionAction::start:
      // -50 stands for 50 % of the file, in line with the help text's rule for negative starts.
      if (value[0] == 'm')
        s.decode.start = -50.0;
      else
        (void)whole_double(value, s.decode.start);
      break;
    case OptionAction::duration:
      (void)whole_double(value, s.decode.duration);
      break;
    case OptionAction::scale: {
      // A text that does not parse leaves the earlier scale in place. 1e39 is a valid double but
      // exceeds a float, so it becomes FLT_MAX.
      double scale = 1.0;
      // Beyond the float range the conversion itself would be undefined.
      if (whole_double(value, scale))
        s.decode.gain.scale = static_cast<float>(std::clamp<double>(scale, -FLT_MAX, FLT_MAX));
      break;
    }
    case OptionAction::gain:
      (void)whole_int(value, s.decode.gain.gain_mode);
      break;
    case OptionAction::clip_off:
      s.decode.gain.clip_prevention = false;
      break;
    case OptionAction::clip_on:
      s.decode.gain.clip_prevention = true;
      break;
    case OptionAction::silent:
      // Acts on the console as a whole, not on s, so messages printed before this option is
      // applied still appear.
      set_console_silent(1);
      break;
    case OptionAction::wave:
      // The format is replaced as a unit, so nothing of an earlier format option remains.
      s.format = {HeaderKind::wave, false, "wav"};
      break;
    case OptionAction::aiff:
      s.format = {HeaderKind::aiff, true, "aiff"};
      break;
    case OptionAction::raw_le:
      s.format = {HeaderKind::none, false, "pcm.le"};
      break;
    case OptionAction::raw_be:
      s.format = {HeaderKind::none, true, "pcm.be"};
      break;
    case OptionAction::raw:
      s.format = {HeaderKind::none, false, "pcm"};
      break;
    case OptionAction::overwrite:
      s.overwrite = true;
      break;
    case OptionAction::float_samples:
      // Kept apart from the format, so a format option before or after this one does not undo it.
      s.float_samples = true;
      break;
    case OptionAction::random:
      break;
  }
}

// Sets a heading in bold and switches back. The pieces are joined as adjacent literals, so text
// must be a string literal itself.
#define VQ_HEAD(text) "\n\x1b[1m\r" text "\n\x1b[0m\r"

// Written by hand beside the option table, so a change there needs one here. Short forms such as
// --dur and --wav work through the rows' minimum lengths.
const char kHelpText[] =
    VQ_HEAD("usage:")
    "  vqpdec [--options] <Input_File> <Output_File>\n"
    "  vqpdec [--options] <List_of_Input_Files> <Output_File>\n"
    "  vqpdec [--options] <List_of_Input_Files> <Output_Directory>\n"
    VQ_HEAD("options:")
    "  --start x   start decoding at x sec (x>0) or at |x|% of the file (x<0)\n"
    "  --dur x     decode a sequence of x sec duration (dflt: 100%)\n"
    "  --prev      activate clipping prevention (gain=0,2:title based; 1,3:album based)\n"
    "  --noprev    deactivate clipping prevention (dflt)\n"
    "  --scale x   additional scale signal by x (dflt: 1)\n"
    "  --gain x    level scan control (0,1:off (dflt), 2:title, 3:album)\n"
    "  --silent    no messages to the terminal\n"
    "  --wav       write Microsoft's WAVE file (dflt)\n"
    "  --aiff      write Apple's AIFF file\n"
    "  --raw       write RAW file in native byte order\n"
    "  --raw-le    write RAW file in little endian byte order\n"
    "  --raw-be    write RAW file in big endian byte order\n"
    "  --float     write 32-bit float samples (WAVE or RAW), levels above full scale kept\n"
    "  --overwrite replace existing output files without asking\n"
    "  --version   print the version and exit\n"
    "  --random    random play order (don't use options after this one)\n"
    VQ_HEAD("special files:")
    "  -           standard input or standard output\n"
    "  /dev/null   device null, the trash can\n"
    "  protocol://[username[:password]@]servername[:port]/directories/file\n"
    "              file addressed via URL; username, password and port are optional,\n"
    "              protocol can be ftp, http, rtp. servername can be DNS, IP4 or IP6\n"
    "  PCM is never written to a terminal: name an output file or redirect the output.\n"
    VQ_HEAD("exit codes:")
    "  0  every input decoded to its end\n"
    "  1  help or usage shown, a wrong or missing option value, an input that cannot be opened,\n"
    "     or standard output is a terminal\n"
    "  2  all inputs tried, but one was no stream or did not decode to its end\n"
    "     or its output was refused (another sampling rate, a name written twice)\n"
    "  3  an output file cannot be created, replaced or written\n"
    "  4  an output file name is too long\n"
    VQ_HEAD("examples:")
    "  vqpdec song.vrq decoded.wav\n"
    "  vqpdec --start 30 --dur 10 song.vrq part.wav\n"
    "  mkdir -p wavs && vqpdec --gain 3 --prev album/*.vrq wavs\n"
    "  vqpdec --raw - - < song.vrq | aplay -f cd\n"
    "\n"
    "For further information see the file \"MANUAL.TXT\".\n";

#undef VQ_HEAD

}  // namespace varq::dec

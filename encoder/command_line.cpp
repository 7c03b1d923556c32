/*
 * Splits argv into a leading option part and trailing file names, then scans the option part
 * against the option table. split_file_arguments fixes option_count, and the scans stop there, so
 * the input name is not taken for an option. The early queries and the number check go through
 * walk_options and apply nothing; parse_command_line applies the options in argv order and then
 * fits the profile. An accepted unknown option is remembered in FileNames, so reusing that object
 * avoids a second question.
 */
#include "encoder/command_line.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "encoder/messages.h"
#include "encoder/option_table.h"

namespace varq::enc {

namespace {

bool is_output_name(const char* a) {
  if (std::strcmp(a, "/dev/null") == 0 || std::strcmp(a, "-") == 0) return true;
  // A device (/dev/full, a terminal) is written to, never encoded.
  struct stat st {};
  if (::stat(a, &st) == 0 && S_ISCHR(st.st_mode)) return true;
  const size_t n = std::strlen(a);
  // A shorter name would put ext before the start of the string; ".vrq" alone is long enough and
  // counts.
  if (n < 4) return false;
  const char* ext = a + n - 4;
  return strcasecmp(ext, ".VRQ") == 0 || strcasecmp(ext, ".VQP") == 0 ||
         strcasecmp(ext, ".VQX") == 0;
}

int missing_value(const char* word) {
  say("\n%sMissing argument for option '--%s'\n\n", kErrorTag.data(), word);
  return -1;
}

int unknown_option(const char* word, FileNames& names) {
  if (names.unknown_accepted) return 0;
  // The answer would be read from the audio itself.
  if (names.input == "-" || names.input == "/dev/stdin") {
    say("\n%sunknown option '--%s' !\n", kErrorTag.data(), word);
    return -1;
  }
  ask("\n%sunknown option '--%s' !\n", kErrorTag.data(), word);
  ask("\nNevertheless continue with encoding (Y/n)? \a");
  // read_key gives 0 at the end of input, which is not a yes, so a run without a keyboard stops
  // here.
  const int key = read_key();
  if (key == 'Y' || key == 'y') {
    ask("\n");
    names.unknown_accepted = true;
    return 0;
  }
  ask("\n\n*** Abort ***\n");
  return -1;
}

// Every known option of the scanned part with its value (null when it takes none or the value
// is missing); words that match no option are passed over.
template <class Visit>
void walk_options(const char* const* argv, const FileNames& names, Visit visit) {
  for (int i = 1; i <= names.option_count; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] != '-') continue;
    const OptionEntry* option = find_option(arg + 2);
    if (option == nullptr) continue;
    const char* value = nullptr;
    // Stepping over the value keeps one that starts with "--" from being looked up as an option.
    // The bound keeps a file name from being taken as the value.
    if (option->takes_value && i + 1 <= names.option_count) value = argv[++i];
    if (!visit(*option, arg + 2, value)) return;
  }
}

// A malformed number ends the run before the input is opened.
int check_numbers(const char* const* argv, const FileNames& names) {
  int result = 0;
  // Returning false at the first nonzero result stops the walk, so a later good value cannot
  // overwrite the error.
  walk_options(argv, names, [&](const OptionEntry& option, const char* word, const char* value) {
    result = check_option_value(option, word, value);
    return result == 0;
  });
  return result;
}

}  // namespace

bool silence_requested(int argc, const char* const* argv) {
  const FileNames names = split_file_names(argc, argv);
  bool silent = false;
  walk_options(argv, names, [&](const OptionEntry& option, const char*, const char*) {
    if (std::strcmp(option.name, "silent") == 0 || std::strcmp(option.name, "quiet") == 0)
      silent = true;
    return true;
  });
  return silent;
}

int model_requested(int argc, const char* const* argv) {
  const FileNames names = split_file_names(argc, argv);
  int model = kTunedModel;
  walk_options(argv, names, [&](const OptionEntry& option, const char*, const char* value) {
    if (std::strcmp(option.name, "model") == 0 && value != nullptr)
      model = std::strcmp(value, "classic") == 0 ? kClassicModel : kTunedModel;
    return true;
  });
  return model;
}

std::string derived_output_name(const std::string& input) {
  std::string out = input;
  // "song.wav" becomes "song.vrq", while "a.flac" has no dot four from the end and becomes
  // "a.flac.vrq". A bare ".wav" is kept whole, so the stem is never empty.
  if (out.size() > 4 && out[out.size() - 4] == '.') out.resize(out.size() - 4);
  return out + ".vrq";
}

namespace {

bool is_plain_word(const char* a) {
  return a[0] != '-' || a[1] == '\0';
}

bool is_option_value(const char* const* argv, int i) {
  // With i below 2 the word in front would be the program name, argv[0].
  if (i < 2 || argv[i - 1][0] != '-' || argv[i - 1][1] != '-') return false;
  const OptionEntry* option = find_option(argv[i - 1] + 2);
  return option != nullptr && option->takes_value;
}

bool is_standard_input(const std::string& name) {
  return name == "-" || name == "/dev/stdin";
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The value of the last `--output-dir` among the options.
std::string output_dir_option(const char* const* argv, int option_count) {
  // walk_options reads nothing but option_count, so the names can stay empty here, before they are
  // known.
  FileNames scanned;
  scanned.option_count = option_count;
  std::string dir;
  walk_options(argv, scanned, [&](const OptionEntry& option, const char*, const char* value) {
    if (std::strcmp(option.name, "output-dir") == 0 && value != nullptr) dir = value;
    return true;
  });
  return dir;
}

}  // namespace

FileArguments split_file_arguments(int argc, const char* const* argv) {
  FileArguments files;
  if (argc < 2) return files;
  // The last argument is taken unchecked, then the start moves back over plain words. For
  // "--output-dir d a.wav b.wav" it goes from 4 to 3 and stops, as "d" is an option value;
  // option_count becomes 2.
  int first = argc - 1;
  while (first > 1 && is_plain_word(argv[first - 1]) && !is_option_value(argv, first - 1)) --first;
  files.option_count = first - 1;
  files.inputs.assign(argv + first, argv + argc);
  // A single name stays the input even when it looks like an output.
  if (files.inputs.size() >= 2 && is_output_name(argv[argc - 1])) {
    files.output = files.inputs.back();
    files.inputs.pop_back();
  }
  files.output_dir = output_dir_option(argv, files.option_count);
  return files;
}

FileNames names_for(const FileArguments& files, size_t i) {
  FileNames names;
  names.input = files.inputs.at(i);
  names.option_count = files.option_count;
  if (!files.output.empty()) {
    names.output = files.output;
  } else if (is_standard_input(names.input)) {
    names.output = "-";
  } else {
    names.output = derived_output_name(names.input);
    // The input's own folder is dropped: "in/a.wav" with the folder "out" gives "out/a.vrq".
    if (!files.output_dir.empty()) names.output = files.output_dir + "/" + base_name(names.output);
  }
  return names;
}

FileNames split_file_names(int argc, const char* const* argv) {
  const FileArguments files = split_file_arguments(argc, argv);
  return files.inputs.empty() ? FileNames{} : names_for(files, 0);
}

int parse_command_line(int argc, const char* const* argv, FileNames& names, bool names_only,
                       EncoderSettings& settings, TagList& tags) {
  if (names.input.empty()) names = split_file_names(argc, argv);
  // Leaves before settings and tags are touched and before any question about unknown options.
  if (names_only) return check_numbers(argv, names);
  OptionContext ctx{settings, tags, nullptr};
  for (int i = 1; i <= names.option_count; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] != '-') continue;
    ctx.word = arg + 2;
    const OptionEntry* option = find_option(ctx.word);
    if (option == nullptr) {
      if (unknown_option(ctx.word, names) < 0) return -1;
      continue;
    }
    const char* value = nullptr;
    if (option->takes_value) {
      // In "--output-dir a.wav" option_count is 1, so the next word is the input and must not be
      // used up as the value.
      if (i + 1 > names.option_count) return missing_value(ctx.word);
      value = argv[++i];
    }
    if (check_option_value(*option, ctx.word, value) < 0) return -1;
    if (option->apply(ctx, value) < 0) return -1;
  }
  // Runs after the loop so that it works on the settings left by all the options together.
  fit_profile(settings);
  return 0;
}

}  // namespace varq::enc

/*
 * Runs the command-line encoder, from the first argument to the exit status. Version and help
 * requests are answered from the first argument alone; otherwise the command line is split into
 * file arguments, checked as a whole, and the inputs are encoded one after another. Each input
 * gets its own run state, and a failed input is counted without stopping those after it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "encoder/driver.h"
#include "encoder/messages.h"

namespace varq::enc {

namespace {

constexpr const char* kBannerVersion = "1.15v";

// Matches whole words, case included. `arg` must not be null, because strcmp reads it; the caller
// tests for that first.
bool is_any(const char* arg, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (std::strcmp(arg, w) == 0) return true;
  return false;
}

// Returns 1, so a request for help ends with the same status as a refused command line.
int print_help(bool long_help) {
  EncoderSettings settings;
  set_quality(settings, 5);
  messages_to_stdout();
  set_console_rules(ConsoleRules::kTerminal);  // the help is the text as written, wherever it goes
  if (long_help)
    print_long_help(settings);
  else
    print_short_help();
  return 1;
}

// Refusals that concern the whole command line, before any input is opened.
int check_file_arguments(const FileArguments& files) {
  if (files.inputs.size() > 1 && !files.output.empty()) {
    say("%sSeveral inputs cannot go into the one output file '%s'; leave it out (each input "
        "gets its own stream) or use --output-dir\n",
        kErrorTag.data(), files.output.c_str());
    return 1;
  }
  if (files.output_dir.empty()) return 0;
  // Parallel batch runs may all create it; the one folder they share is what counts.
  const char* dir = files.output_dir.c_str();
  // mkdir makes only the last part of the path, so a missing parent folder ends here. EEXIST also
  // comes back when the name belongs to an ordinary file, which is why stat has the final word.
  if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
    say("%sCould not create the output folder '%s': %s\n", kErrorTag.data(), dir,
        std::strerror(errno));
    return 1;
  }
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    say("%sOutput folder '%s' is not a folder\n", kErrorTag.data(), dir);
    return 1;
  }
  return 0;
}

// A later input whose stream would replace one made by this run is refused.
bool output_taken(const std::vector<std::string>& written, const std::string& output) {
  // These two names can be used by any number of inputs, as neither counts as taken.
  if (output == "-" || output == "/dev/null") return false;
  for (const std::string& w : written)
    if (w == output) return true;
  return false;
}

int encode_inputs(const FileArguments& files, int argc, const char* const* argv) {
  std::vector<std::string> written;
  bool unknown_accepted = false;
  int failed = 0;
  for (size_t i = 0; i < files.inputs.size(); ++i) {
    auto run = std::make_unique<EncoderRun>();
    run->names = names_for(files, i);
    // Each run starts afresh, so this flag is carried from input to input by hand.
    run->names.unknown_accepted = unknown_accepted;
    if (output_taken(written, run->names.output)) {
      say("%s'%s' would replace '%s', the stream of an earlier input of this run; skipped\n",
          kErrorTag.data(), run->names.input.c_str(), run->names.output.c_str());
      ++failed;
      continue;
    }
    const int result = encode_file(*run, argc, argv);
    print_clip_report(run->settings);
    unknown_accepted = run->names.unknown_accepted;
    // Only finished streams are recorded, so a later input may still use the name of one that
    // failed.
    if (result == 0) written.push_back(run->names.output);
    failed += result != 0;
  }
  if (files.inputs.size() > 1 && failed > 0)
    say("%s%d of %zu inputs failed\n", kErrorTag.data(), failed, files.inputs.size());
  // The count is reduced to 0 or 1 because an exit status keeps only eight bits: 256 failures
  // would otherwise read as success.
  return failed > 0 ? 1 : 0;
}

}  // namespace

int vqpenc_main(int argc, const char* const* argv) {
  choose_console_rules();
  const char* first = argc > 1 ? argv[1] : nullptr;
  if (first != nullptr && std::strcmp(first, "--version") == 0) {
    std::printf("vqpenc %s\n", project_version());
    // Flushing here turns a failed write, such as one to a full disk, into a failing status.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Only the first argument is tested, so a quiet option further along does not hold back the
  // banner.
  if (first == nullptr || !is_any(first, {"--silent", "--quiet"}))
    say("\r\x1b[1m\rVRQ Encoder  %s  --Alpha--\n\x1b[0m\r     \r", kBannerVersion);
  if (first == nullptr || is_any(first, {"-h", "-?", "--help"})) return print_help(false);
  if (is_any(first, {"--longhelp", "-??"})) return print_help(true);
  const FileArguments files = split_file_arguments(argc, argv);
  if (check_file_arguments(files) != 0) return 1;
  return encode_inputs(files, argc, argv);
}

}  // namespace varq::enc

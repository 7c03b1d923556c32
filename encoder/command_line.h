#pragma once
// vqpenc's command line: the file names at its end and the options in front of them.
#include <string>
#include <vector>

#include "encoder/settings.h"
#include "encoder/tag_list.h"

namespace varq::enc {

// The names of one run.
struct FileNames {
  std::string input;
  std::string output;
  int option_count = 0;           // argv[1 .. option_count] are scanned for options
  bool unknown_accepted = false;  // an earlier run of this command line let them pass
};

// The words at the end of the command line that are neither options nor option values: the last
// argument always, and the plain words before it ("-" or not starting with "-"). Several
// inputs are each encoded to their own stream; the two-argument form names the output.
struct FileArguments {
  std::vector<std::string> inputs;
  std::string output;      // named by the two-argument form; empty when derived per input
  std::string output_dir;  // `--output-dir`: the folder of the derived names
  int option_count = 0;
};

[[nodiscard]] FileArguments split_file_arguments(int argc, const char* const* argv);

// The names of the run for inputs[i]. Standard input alone goes to standard output.
[[nodiscard]] FileNames names_for(const FileArguments& files, size_t i);

// The names of the first input, as names_for gives them.
FileNames split_file_names(int argc, const char* const* argv);

// The derived output name: ".vrq" replaces a three-letter extension, else is appended.
std::string derived_output_name(const std::string& input);

// 0, or -1 when the run must end. With names_only the options are not applied, only their
// numbers checked. Names already set (input not empty) are kept, else the first input's.
[[nodiscard]] int parse_command_line(int argc, const char* const* argv, FileNames& names,
                                     bool names_only, EncoderSettings& settings, TagList& tags);

// Whether `--silent` or `--quiet` is among the options (known before they are applied).
[[nodiscard]] bool silence_requested(int argc, const char* const* argv);

// The model that `--model` asks for (the last one given), known before any profile is loaded
// so that every profile option reads that model's table; the default when absent or misspelt
// (the full scan reports a misspelt one).
[[nodiscard]] int model_requested(int argc, const char* const* argv);

void print_short_help();
void print_long_help(const EncoderSettings& settings);

// One answer key from standard input (no echo, no line editing); 0 at the end of input.
int read_key();

}  // namespace varq::enc

#pragma once
// vqpenc's command line: the file names at its end and the options in front of them.
#include <string>

#include "encoder/settings.h"
#include "encoder/tag_list.h"

namespace varq::enc {

struct FileNames {
  std::string input;
  std::string output;
  int option_count = 0;  // argv[1 .. option_count] are scanned for options
};

// Input and output names from the end of the argument vector (the output derived when absent).
FileNames split_file_names(int argc, const char* const* argv);

// The derived output name: ".vrq" replaces a three-letter extension, else is appended.
std::string derived_output_name(const std::string& input);

// 0, or -1 when the run must end. With names_only the options are not applied, only their
// numbers checked.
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

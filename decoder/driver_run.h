#pragma once
// The state of one vqpdec run, shared by the argument loop and the output handling.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decoder/options.h"
#include "decoder/output_target.h"
#include "decoder/stream_decoder.h"

namespace varq::dec {

inline constexpr int kGoOn = -1;
inline constexpr int kSkipInput = -2;  // this input's output was refused; the run goes on
inline constexpr int kSomeInputFailed = 2;
inline constexpr int kOutputFailed = 3;

struct Run {
  std::vector<std::string> args;  // without the program name
  std::size_t end = 0;            // arguments from here on were taken as the output
  DriverSettings settings;
  OutputTarget out;
  FileIdentity target;  // the named output file as it was before the run
  DecoderRun decoder;
  std::string input;  // the input being decoded
  bool input_is_stdin = false;
  FileIdentity input_id;      // the file it reads
  uint32_t rate = 44100;      // its provisional sampling rate
  int stop_code = kGoOn;      // why the output could not be made ready
  bool input_failed = false;  // an input was rejected, ended early, or its output refused
  std::map<std::string, std::string> written;  // directory mode: file -> the input it holds
};

// Creates or starts the output once the input is known to be a stream: kGoOn, kSkipInput, or
// an exit code.
[[nodiscard]] int prepare_output(Run& r, const StreamHeader& header);

// After a stream: the output's failed writes, and in directory mode its file completed. kGoOn
// or an exit code.
[[nodiscard]] int end_of_input(Run& r, uint64_t pairs, uint32_t rate);

// An input whose file could not be read: said, and the output file being written dropped (a
// single output file ends the run). kGoOn or an exit code.
[[nodiscard]] int input_read_failed(Run& r, int error);

// The final header of a single output and its file put in place; returns `code`, or the exit
// code of a failure.
[[nodiscard]] int finish_output(Run& r, int code);

// Whether the input just opened is the file the output would replace (then refused).
[[nodiscard]] bool output_is_input(const Run& r);

}  // namespace varq::dec

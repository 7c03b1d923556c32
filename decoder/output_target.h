#pragma once
// The output of a run, chosen once from the last argument.
#include <cstdint>
#include <string>

#include "decoder/pcm_output.h"

namespace varq::dec {

enum class OutputMode {
  directory,
  file_new,  // named, created when the first stream is recognised
  file_started,
  stdout_new,
  stdout_started,
  null_device
};

struct OutputTarget {
  OutputMode mode = OutputMode::stdout_new;
  int fd = -1;  // owned for files
  std::string name;
  const char* suffix = "";
  uint64_t pairs = 0;      // written to it so far
  uint32_t last_rate = 0;  // of the last stream decoded into it
  OutputFormat format;     // chosen when its header was written; later options leave it

  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  ~OutputTarget();
  void close_file();
};

// Whether a last argument names an input rather than the output.
[[nodiscard]] bool looks_like_input(const std::string& name);

// Creates an output file (0644, truncated). -1 with errno set on failure.
[[nodiscard]] int create_output(const std::string& name);

// Moves to the start and writes the final header; silently nothing on a pipe.
void rewrite_header(int fd, const OutputFormat& format, uint32_t rate, uint64_t pairs);

}  // namespace varq::dec

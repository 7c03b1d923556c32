#pragma once
// The stream's output: a file chosen by the overwrite policy, standard output or the null device.
#include <cstdio>
#include <string>

namespace varq::enc {

struct OutputFile {
  std::FILE* stream = nullptr;
  bool is_stdout = false;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }
  void close();
};

// 0, or -1 after the message (existing file refused, question declined, cannot create).
[[nodiscard]] int open_output(OutputFile& out, const std::string& name, int overwrite_mode);

}  // namespace varq::enc

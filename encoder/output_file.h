#pragma once
// The stream's output. A regular file is written under a temporary name beside the target and
// renamed over it only when complete, so that a failed or interrupted run leaves the old file (or
// nothing); standard output, devices and pipes are written directly.
#include <cstdio>
#include <string>

namespace varq::enc {

struct OutputFile {
  std::FILE* stream = nullptr;
  bool is_stdout = false;
  std::string name;  // as given, for messages
  std::string path;  // what the finished file replaces (a link's target), empty when direct
  std::string temp;  // the name written while the run goes on, empty when direct

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }
  // Closes without completing: the temporary file is removed.
  void discard();
};

struct OutputRequest {
  std::string name;
  int overwrite_mode = 0;
  std::string input;  // never replaced, through whatever link; "-" for standard input
};

// 0, or -1 after the message (existing file refused, question declined, same file as the input,
// cannot create).
[[nodiscard]] int open_output(OutputFile& out, const OutputRequest& request);

// Flushes, checks every error of the writes and of closing, gives the file the input's
// modification time (when both are files) and renames it over the target. 0, or -1 after the
// message, with the temporary file removed.
[[nodiscard]] int commit_output(OutputFile& out, const std::string& input);

// What the content of the file at `path` shows it to be, when it is an audio input that an
// encoder reads ("WAVE", "FLAC", ...); null for anything else, also for what is not a regular
// file (which is never opened to look).
[[nodiscard]] const char* audio_input_kind(const std::string& path);

}  // namespace varq::enc

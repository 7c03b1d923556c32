#pragma once
// The output of a run, chosen once from the last argument, and the files it writes: a regular
// file is written beside its target under a temporary name and renamed over it only when
// complete, so that a failed or killed run leaves the old file (or none) in its place.
#include <sys/types.h>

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

// Which file a name leads to, through any link; `known` is false when there is none.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
[[nodiscard]] FileIdentity identity_of_name(const std::string& name);
[[nodiscard]] FileIdentity identity_of_descriptor(int fd);

// One output file. Regular files (and names that do not exist yet) are written under a
// temporary name; FIFOs and devices are written directly.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Opens for writing; -1 with errno set on failure.
  [[nodiscard]] int open(const std::string& target);
  // Closes and puts the file in place of its target; false with errno set (the temporary file
  // is removed then).
  [[nodiscard]] bool commit();
  // Closes and removes what was written under the temporary name.
  void discard();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string target_;
  std::string temp_;  // empty when written directly
};

struct OutputTarget {
  OutputMode mode = OutputMode::stdout_new;
  int fd = -1;  // the file's descriptor, 1 for standard output, kNullDevice
  OutputFile file;
  std::string name;       // the named output, or the directory
  std::string file_name;  // of the file being written
  const char* suffix = "";
  uint64_t pairs = 0;      // written to it so far
  uint32_t rate = 0;       // of the first stream in it
  uint32_t last_rate = 0;  // of the last stream decoded into it
  OutputFormat format;     // chosen when its header was written; later options leave it
  int write_error = 0;     // the first failed write, flush or close
};

// Whether a last argument names an input rather than the output. Only regular files are opened
// to look at them: opening a FIFO or device to read could wait for ever.
[[nodiscard]] bool looks_like_input(const std::string& name);

// Whether the name is an existing regular file (through links), which an output would replace.
[[nodiscard]] bool is_existing_file(const std::string& name);

// Moves to the start and writes the final header; silently nothing on a pipe. False when the
// write failed.
[[nodiscard]] bool rewrite_header(int fd, const OutputFormat& format, uint32_t rate,
                                  uint64_t pairs);

}  // namespace varq::dec

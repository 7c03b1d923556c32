#pragma once
// Replacing the end of a file (its tag) so that an interruption leaves the old file or the new.
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace varq::gain {

// Holds back SIGINT, SIGTERM and SIGHUP while it lives; one that arrives meanwhile takes effect
// when the files are whole again.
class TerminationHeld {
 public:
  TerminationHeld();
  ~TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t before_{};
};

// Replaces the bytes of `path` from offset `from` to its end with `tail`; `fd` is open for
// reading and `st` is its status. The new file is written beside the old under a temporary
// name and renamed over it, keeping mode and owner; where that cannot be done (several hard
// links, a folder that takes no new file, an owner that cannot be kept) the tail is rewritten
// in place, which leaves the bytes before `from` untouched. Termination signals wait until the
// file is complete. False after a message when neither worked.
[[nodiscard]] bool replace_file_tail(const std::string& path, int fd, const struct stat& st,
                                     int64_t from, std::string_view tail);

}  // namespace varq::gain

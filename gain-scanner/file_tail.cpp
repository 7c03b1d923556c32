/*
 * Swaps everything from an offset to the end of a file for new bytes, trying two ways in turn.
 * replace_file_tail first has write_beside build a complete second file (status, head, new tail)
 * and rename it over the path; when a step of that fails, rewrite_in_place overwrites the end of
 * the file itself. The helpers only return false, and the one message is printed after both ways
 * have failed. A TerminationHeld object spans both attempts.
 */
#include "gain-scanner/file_tail.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/console.h"

namespace varq::gain {
namespace {

constexpr size_t kCopyBlock = 1 << 20;

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too, so the loop cannot spin without progress.
    if (done <= 0) return false;
    data += done;
    n -= size_t(done);
  }
  return true;
}

bool copy_head(int from_fd, int to_fd, int64_t length) {
  std::vector<char> buffer(kCopyBlock);
  for (int64_t at = 0; at < length;) {
    size_t want = size_t(std::min<int64_t>(length - at, int64_t(buffer.size())));
    ssize_t got = ::pread(from_fd, buffer.data(), want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    // Reaching the end of the file before `length` bytes is a failure, so a file that shrank
    // meanwhile is never replaced by a shorter copy.
    if (got <= 0 || !write_all(to_fd, buffer.data(), size_t(got))) return false;
    at += got;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root folder itself; cutting before it would give an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporary_pattern(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file lies in the target's own folder because rename cannot cross file systems;
  // mkostemp needs the six X at the end.
  return folder_of(path) + "/." + base + ".levelscan-XXXXXX";
}

// The copy takes the old file's mode and owner, or it is not used: a file that changed hands
// would surprise its owner more than a rewrite in place.
bool take_over_status(int fd, const struct stat& st) {
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0)
    return false;
  // The mode is set after the owner, since changing the owner can clear the set-user-ID and
  // set-group-ID bits.
  return ::fchmod(fd, st.st_mode & 07777) == 0;
}

bool write_beside(const std::string& path, int fd, const struct stat& st, int64_t from,
                  std::string_view tail) {
  std::string temp = temporary_pattern(path);
  // mkostemp writes the chosen name into `temp`, which the rename and the unlink below then use.
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return false;
  bool ok = take_over_status(out, st) && copy_head(fd, out, from) &&
            write_all(out, tail.data(), tail.size()) && ::fsync(out) == 0;
  // close stands on the left of && so that the descriptor is released after an earlier failure as
  // well.
  ok = ::close(out) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool rewrite_in_place(const std::string& path, int64_t from, std::string_view tail) {
  int out = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (out < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < tail.size();) {
    ssize_t n = ::pwrite(out, tail.data() + done, tail.size() - done, off_t(from) + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  // Cutting comes after writing, as a shorter tail would leave old bytes behind it: from 1000 with
  // a tail of 200 bytes, the file ends at 1200.
  ok = ok && ::ftruncate(out, off_t(from) + off_t(tail.size())) == 0 && ::fsync(out) == 0;
  return ::close(out) == 0 && ok;
}

}  // namespace

TerminationHeld::TerminationHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &before_);
}

TerminationHeld::~TerminationHeld() {
  // Restoring the saved mask instead of unblocking lets holds nest: the inner one ends and the
  // signals stay blocked for the outer one.
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

bool replace_file_tail(const std::string& path, int fd, const struct stat& st, int64_t from,
                       std::string_view tail) {
  TerminationHeld held;
  if (st.st_nlink == 1 && write_beside(path, fd, st, from, tail)) return true;
  if (rewrite_in_place(path, from, tail)) return true;
  console_message("Can't write the tag of '%s'\n", path.c_str());
  return false;
}

}  // namespace varq::gain

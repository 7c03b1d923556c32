/*
 * Tells inputs from outputs by name and content, and writes a regular output under a temporary
 * name that replaces the target only on success. OutputFile::open creates the temporary file and
 * notes its path in a global, commit closes and renames it, and discard deletes it. The path and
 * its flag are shared with a signal handler, so the process can have one pending file at a time.
 * rewrite_header needs the descriptor still open, so it belongs before commit.
 */
#include "decoder/output_target.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace varq::dec {
namespace {

bool is_input_extension(const char* ext) {
  static constexpr const char* kKnown[] = {"vrq", "vqx", "vqp", "M3U", "PAC", "APE", "OFR", "RKA"};
  for (const char* k : kKnown)
    if (strncasecmp(ext, k, 3) == 0) return true;
  return strncasecmp(ext, "MP", 2) == 0;
}

// The temporary file being written, for the signal handler: a killed run must not leave it.
char g_pending[PATH_MAX + 1];
volatile sig_atomic_t g_has_pending = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Calls only unlink, signal and raise, which may be used in a handler. The default action is
// restored before raising again, so the process still ends by the signal and its parent can see
// that.
extern "C" void remove_pending_and_reraise(int sig) {
  if (g_has_pending) ::unlink(g_pending);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_handlers_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // as nohup left it
    struct sigaction on_signal {};
    on_signal.sa_handler = remove_pending_and_reraise;
    sigemptyset(&on_signal.sa_mask);
    ::sigaction(sig, &on_signal, nullptr);
  }
}

// The flag is down while the path is copied, so that it only ever vouches for a whole path.
void set_pending(const std::string& path) {
  g_has_pending = 0;
  if (path.empty() || path.size() > PATH_MAX) return;
  std::memcpy(g_pending, path.c_str(), path.size() + 1);
  g_has_pending = 1;
}

// umask reports the old mask only by setting a new one, hence the second call. A mask of 077 gives
// 0600.
mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// stat follows links, so a link and its target compare equal. Two names without a file compare
// equal as well, so known has to be tested first.
FileIdentity identity_of_name(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

FileIdentity identity_of_descriptor(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

int OutputFile::open(const std::string& target) {
  discard();
  target_ = target;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO or device is the place itself; there is nothing to replace.
    fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_;
  }
  // In the target's own folder, so that the rename stays within one file system: music/a.wav
  // becomes music/.a.wav.XXXXXX, with the X's filled in by mkostemp.
  std::string temp = folder_of(target) + "." + base_of(target) + ".XXXXXX";
  if (temp.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  install_handlers_once();
  // Blocked while the name is taken, so that no signal falls between creating and noting it.
  sigset_t block, old;
  sigemptyset(&block);
  for (const int sig : kEndingSignals) sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  const int error = errno;
  if (fd_ >= 0) {
    temp_ = temp;
    set_pending(temp_);
    (void)::fchmod(fd_, exists ? st.st_mode & 07777 : creation_mode());
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return fd_;
}

bool OutputFile::commit() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared first, so that discard after a failed close does not close the same number again.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    discard();
    errno = error;
    return false;
  }
  if (temp_.empty()) return true;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    errno = error;
    return false;
  }
  g_has_pending = 0;
  temp_.clear();
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    g_has_pending = 0;
    temp_.clear();
  }
}

bool looks_like_input(const std::string& name) {
  if (name.starts_with("http://") || name.starts_with("ftp://")) return true;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK keeps the open from waiting should the name have become a FIFO since the stat.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    uint8_t head[4] = {};
    const bool stream = ::read(fd, head, 4) == 4 && std::memcmp(head, "VQX\x07", 4) == 0;
    ::close(fd);
    if (stream) return true;
  } else if (!S_ISDIR(st.st_mode)) {
    return false;  // a FIFO or device is only ever written
  }
  if (name.size() <= 4) return false;
  // For song.mp3 this is index 4, the point, and mp3 then matches the MP rule in either case.
  const std::size_t dot = name.size() - 4;
  if (name[dot] == '.' && is_input_extension(name.c_str() + dot + 1)) return true;
  return name.back() == '/';
}

bool is_existing_file(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool rewrite_header(int fd, const OutputFormat& format, uint32_t rate, uint64_t pairs) {
  if (format.header == HeaderKind::none || ::lseek(fd, 0, SEEK_SET) != 0) return true;
  // Stays one below kUnknownLength, so that a very long output is not marked as one of unknown
  // length.
  const uint32_t count =
      pairs >= kUnknownLength ? kUnknownLength - 1 : static_cast<uint32_t>(pairs);
  return write_header(fd, format, rate, count);
}

}  // namespace varq::dec

#include "clip-statistics/results_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/console.h"

namespace varq::clip {
namespace {

constexpr int kNameAttempts = 100;

std::string temporary_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12] = {};
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    // Only the chance of a clash grows; O_EXCL still keeps every file apart.
    for (unsigned char& r : random) r = static_cast<unsigned char>(::rand());
  }
  std::string name = ".peakhist-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder of another user (or a link that another user planted) could hand the result names to
// that user. A real folder is opened without following anything, so what is checked is what is
// used; a link counts only when it is the user's and still the same link after the opening.
int open_checked(const char* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat link {
  }, folder{}, again{};
  if (fd < 0) {
    if (::lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return -1;
    if (link.st_uid != ::geteuid()) return -2;
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::lstat(path, &again) != 0 || !same_file(link, again)) {
      ::close(fd);
      return -2;
    }
  }
  if (::fstat(fd, &folder) != 0 || folder.st_uid != ::geteuid()) {
    ::close(fd);
    return -2;
  }
  return fd;
}

}  // namespace

ResultsFolder& ResultsFolder::operator=(ResultsFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ResultsFolder::~ResultsFolder() {
  if (fd_ >= 0) ::close(fd_);
}

ResultsFolder open_results_folder(const char* path) {
  (void)::mkdir(path, 0700);  // an existing folder is the usual case
  int fd = open_checked(path);
  if (fd == -2)
    console_message("The folder '%s' belongs to another user; nothing is written into it\n", path);
  return ResultsFolder{fd < 0 ? -1 : fd};
}

WriteResult write_result_file(const ResultsFolder& folder, const std::string& name,
                              std::string_view text) {
  if (!folder.usable()) return WriteResult::not_created;
  std::string temp;
  int fd = -1;
  for (int i = 0; fd < 0 && i < kNameAttempts; ++i) {
    temp = temporary_name();
    fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return WriteResult::not_created;
  bool ok = ::fchmod(fd, 0666 & ~current_umask()) == 0 && write_all(fd, text);
  ok = ::close(fd) == 0 && ok;
  if (ok && ::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) == 0)
    return WriteResult::written;
  ::unlinkat(folder.fd(), temp.c_str(), 0);
  return ok ? WriteResult::not_created : WriteResult::not_written;
}

}  // namespace varq::clip

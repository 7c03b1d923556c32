/*
 * Reads a caller's input through the varq_io callbacks, keeping bytes that were peeked but not
 * consumed in `ahead`. The callbacks' own position therefore lies ahead.size() bytes beyond the
 * logical one, and reads, skips and moves have to settle that difference. attach_input comes
 * first, since it stores the callbacks and sets the flags that decide between seeking and reading
 * through. The file_ functions provide the same callbacks on a FileInput's descriptor.
 */
#include "input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varq::lib {
namespace {

std::size_t raw_read(Input& in, uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t r = in.io.read(in.user, out + done, n - done);
    if (r == VARQ_READ_ERROR) in.io_error = true;
    // A short read only continues the loop; zero ends it, and a count above what was asked for is
    // never added, so done stays within n.
    if (r == 0 || r > n - done) break;
    done += r;
  }
  return done;
}

size_t file_read(void* user, void* buf, size_t n) {
  const int fd = static_cast<FileInput*>(user)->fd;
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return VARQ_READ_ERROR;  // a failing disk, not the end of the file
  }
}

int file_seek(void* user, int64_t offset, int whence) {
  return ::lseek(static_cast<FileInput*>(user)->fd, offset, whence) < 0 ? -1 : 0;
}

int64_t file_tell(void* user) {
  return ::lseek(static_cast<FileInput*>(user)->fd, 0, SEEK_CUR);
}

int64_t file_length(void* user) {
  struct stat st {};
  if (::fstat(static_cast<FileInput*>(user)->fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

const varq_io kFileIo = {file_read, file_seek, file_tell, file_length};

bool fd_is_seekable(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

void attach_input(Input& in, const varq_io& io, void* user) {
  in.io = io;
  in.user = user;
  in.can_seek = in.has_length = in.io_error = false;
  if (io.seek != nullptr && io.tell != nullptr) {
    const int64_t here = io.tell(user);
    // Seeking to the position just told tests seek without moving the input.
    in.can_seek = here >= 0 && io.seek(user, here, SEEK_SET) == 0;
    in.has_length = in.can_seek && io.length != nullptr && io.length(user) >= 0;
  }
  in.start = in.can_seek ? io.tell(user) : 0;
}

std::size_t read_bytes(Input& in, uint8_t* out, std::size_t n) {
  const std::size_t first = std::min(n, in.ahead.size());
  if (first > 0) {
    std::memcpy(out, in.ahead.data(), first);
    in.ahead.erase(in.ahead.begin(), in.ahead.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return first + raw_read(in, out + first, n - first);
}

std::size_t peek_bytes(Input& in, uint8_t* out, std::size_t n) {
  if (in.ahead.size() < n) {
    const std::size_t had = in.ahead.size();
    in.ahead.resize(n);
    // Shrinks to what really arrived: with 4 bytes held, n = 10 and 3 more read, the buffer ends
    // at 7.
    in.ahead.resize(had + raw_read(in, in.ahead.data() + had, n - had));
  }
  const std::size_t k = std::min(n, in.ahead.size());
  std::memcpy(out, in.ahead.data(), k);
  return k;
}

bool skip_bytes(Input& in, uint64_t n) {
  const uint64_t first = std::min<uint64_t>(n, in.ahead.size());
  // Buffered bytes go first because the callbacks' position is already behind them; only the rest
  // needs a seek or reads.
  in.ahead.erase(in.ahead.begin(), in.ahead.begin() + static_cast<std::ptrdiff_t>(first));
  n -= first;
  if (n == 0) return true;
  if (in.can_seek) {
    const int64_t here = in.io.tell(in.user);
    return here >= 0 && in.io.seek(in.user, here + static_cast<int64_t>(n), SEEK_SET) == 0;
  }
  uint8_t scrap[4096];
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(n, sizeof scrap));
    const std::size_t got = raw_read(in, scrap, want);
    if (got == 0) return false;
    n -= got;
  }
  return true;
}

bool move_to(Input& in, int64_t offset) {
  if (!in.can_seek || offset < 0) return false;
  in.ahead.clear();
  return in.io.seek(in.user, offset, SEEK_SET) == 0;
}

int64_t position_of(Input& in) {
  if (!in.can_seek) return -1;
  const int64_t here = in.io.tell(in.user);
  return here < 0 ? -1 : here - static_cast<int64_t>(in.ahead.size());
}

int64_t size_of(Input& in) {
  return in.has_length ? in.io.length(in.user) : -1;
}

bool read_at(void* input, int64_t offset, uint8_t* out, std::size_t n) {
  Input& in = *static_cast<Input*>(input);
  // Taken before move_to drops the look-ahead: with tell at 110 and 10 bytes buffered this is 100,
  // so the peeked bytes are read again later.
  const int64_t back = position_of(in);
  if (back < 0 || !move_to(in, offset)) return false;
  const bool ok = raw_read(in, out, n) == n;
  // The move back comes before the test of ok, so a short read restores the position too.
  return move_to(in, back) && ok;
}

std::size_t read_words(Input& in, uint32_t* words, std::size_t count) {
  const std::size_t bytes = read_bytes(in, reinterpret_cast<uint8_t*>(words), count * 4);
  // Stream words are little-endian. Rounding up swaps a partly filled last word as well: 6 bytes
  // make 2 words.
  if constexpr (std::endian::native == std::endian::big)
    for (std::size_t i = 0; i < (bytes + 3) / 4; ++i) words[i] = __builtin_bswap32(words[i]);
  return bytes;
}

}  // namespace varq::lib

/*
 * Serves bytes from one of three backings: an attached stream comes first, then, without a
 * descriptor, the memory span, else the descriptor. The attach functions set the backing and
 * whether seek may work. A short count from read on a descriptor means either the end of the data
 * or an error, which read_error tells apart.
 */
#include "decoder/input_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varq::dec {

InputSource::~InputSource() {
  if (owns_fd && fd >= 0) ::close(fd);
}

std::size_t InputSource::read(uint8_t* out, std::size_t n) {
  if (stream) return stream->read(out, n);
  if (fd < 0) {
    const std::size_t left = memory.size() - memory_pos;
    const std::size_t take = n < left ? n : left;
    if (take > 0) std::memcpy(out, memory.data() + memory_pos, take);
    memory_pos += take;
    return take;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, out + done, n - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      // EINTR repeats the call. After another error, the bytes already read are still returned.
      read_error = errno;
      break;
    }
  }
  return done;
}

bool InputSource::seek(int64_t offset) {
  if (!seekable || offset < 0) return false;
  if (fd < 0) {
    if (static_cast<uint64_t>(offset) > memory.size()) return false;
    memory_pos = static_cast<std::size_t>(offset);
    return true;
  }
  return ::lseek(fd, offset, SEEK_SET) == offset;
}

void attach_descriptor(InputSource& in, int fd, bool owns) {
  in.fd = fd;
  in.owns_fd = owns;
  struct stat st {};
  in.seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

// The bytes are not copied, so they must outlive the reads.
void attach_memory(InputSource& in, std::span<const uint8_t> bytes) {
  in.fd = -1;
  in.memory = bytes;
  in.memory_pos = 0;
  in.seekable = true;
}

}  // namespace varq::dec

// Playlist entries of any shape: the reader gets the bytes through a descriptor, as from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_list.h"

namespace {

// An anonymous in-memory file, so that no harness run touches the file system.
int memory_file(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("playlist", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the playlist's own name: with or without a directory part.
  const char* names[] = {"list.m3u", "some/dir/list.m3u", "/abs/list.m3u", "dir\\list.m3u"};
  const char* name = names[size > 0 ? data[0] % 4 : 0];
  const int fd = memory_file(data, size);
  if (fd < 0) return 0;
  std::vector<std::string> out;
  varq::read_playlist(fd, name, out);
  ::close(fd);
  for (const std::string& entry : out) {
    if (entry.empty() || entry.size() > varq::kPathLimit) __builtin_trap();
    (void)varq::matches_extension(entry, varq::kStreamExtensions);
  }
  return 0;
}

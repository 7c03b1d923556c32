/*
 * Decides whether the last argument is an input, creates output files, and completes their headers
 * once the length is known. A header is first written with a provisional count, and rewrite_header
 * later overwrites it in place.
 */
#include "decoder/output_target.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

namespace varq::dec {
namespace {

// Case is ignored. The caller passes three characters, so "MP" accepts any third one, as in "mp3".
bool is_input_extension(const char* ext) {
  static constexpr const char* kKnown[] = {"vrq", "vqx", "vqp", "M3U", "PAC", "APE", "OFR", "RKA"};
  for (const char* k : kKnown)
    if (strncasecmp(ext, k, 3) == 0) return true;
  return strncasecmp(ext, "MP", 2) == 0;
}

}  // namespace

OutputTarget::~OutputTarget() {
  close_file();
}

void OutputTarget::close_file() {
  // Standard descriptors stay open, and the negative null device handle is not passed to close.
  if (fd > 2) ::close(fd);
  fd = -1;
}

bool looks_like_input(const std::string& name) {
  if (name.starts_with("http://") || name.starts_with("ftp://")) return true;
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  uint8_t head[4] = {};
  // Content is tested before the name, so a stream with an unusual extension is still recognised.
  const bool stream = ::read(fd, head, 4) == 4 && std::memcmp(head, "VQX\x07", 4) == 0;
  ::close(fd);
  if (stream) return true;
  if (name.size() <= 4) return false;
  const std::size_t dot = name.size() - 4;
  if (name[dot] == '.' && is_input_extension(name.c_str() + dot + 1)) return true;
  return name.back() == '/';
}

int create_output(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

void rewrite_header(int fd, const OutputFormat& format, uint32_t rate, uint64_t pairs) {
  if (format.header == HeaderKind::none || ::lseek(fd, 0, SEEK_SET) != 0) return;
  // The largest 32-bit value is reserved for an unknown length, so a real count stops one below
  // it.
  const uint32_t count =
      pairs >= kUnknownLength ? kUnknownLength - 1 : static_cast<uint32_t>(pairs);
  (void)write_header(fd, format.header, rate, count);
}

}  // namespace varq::dec

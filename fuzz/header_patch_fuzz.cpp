// levelscan's in-place patch on arbitrary 20-byte headers and measured values: only the level
// estimate and the gain and peak fields may change, and only in a version 7 header.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/console.h"
#include "format/stream_header.h"
#include "gain-scanner/header_patch.h"

namespace {

constexpr size_t kValueBytes = 13;  // mask, two floats, two peaks

// The scanner's measurements are always finite; any finite value may come out of them.
float float_at(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return std::isfinite(f) ? f : 0.0f;
}

uint32_t u32_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool may_change(size_t offset) {
  return (offset >= varq::kMaxLevelOffset && offset < varq::kMaxLevelOffset + 2) ||
         (offset >= varq::kTitlePeakOffset && offset < varq::kGainFieldsEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    varq::set_console_silent(1);
    return true;
  }();
  (void)quiet;
  if (size < kValueBytes) return 0;
  const unsigned mask = data[0] & 15;
  varq::gain::ScanRecord record;
  record.titleDb = float_at(data + 1);
  record.albumDb = float_at(data + 5);
  record.titleMax = u32_at(data + 9) & 0x1FFFF;  // peaks can exceed full scale
  record.albumMax = record.titleMax + data[12];
  // The rest is the file: a header of any length, possibly cut short.
  const uint8_t* file = data + kValueBytes;
  const size_t file_size = size - kValueBytes;
  const int fd = ::memfd_create("stream", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, file, file_size) != ssize_t(file_size)) {
    ::close(fd);
    return 0;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  record.name = name.c_str();
  (void)varq::gain::read_stored_values(name.c_str());
  const varq::gain::PatchStatus status = varq::gain::patch_header(record, mask);
  std::array<uint8_t, 64> after{};
  const ssize_t got = ::pread(fd, after.data(), after.size(), 0);
  ::close(fd);
  if (got != ssize_t(file_size < after.size() ? file_size : after.size())) __builtin_trap();
  for (size_t i = 0; i < size_t(got); ++i) {
    const bool changed = after[i] != file[i];
    if (changed && (status != varq::gain::PatchStatus::Ok || !may_change(i))) __builtin_trap();
  }
  return 0;
}

/*
 * Reads and rewrites the level, gain and peak fields near the start of a version 7 stream file,
 * working on one fixed block of its first bytes. patch_header reads the block, checks its
 * signature, changes the masked fields in memory and writes the field range back in one call;
 * read_stored_values shares the read and the check but returns the values. check_patchable only
 * opens the file for writing and closes it again, so that a caller can learn of a problem before
 * the scan. Failures print their message where they are found and come back as a status or an
 * empty optional.
 */
#include "gain-scanner/header_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/console.h"
#include "format/stream_header.h"

namespace varq::gain {
namespace {

constexpr size_t kHeaderBytes = kGainFieldsEnd;
using HeaderBytes = std::array<uint8_t, kHeaderBytes>;
constexpr double kPeakPerLevel = 1.18;

// Only the low four bits of the fourth byte hold the version compared here; the high four may have
// any value.
bool is_version7(const HeaderBytes& h) {
  return h[0] == 'V' && h[1] == 'Q' && h[2] == 'X' && (h[3] & 0x0F) == 7;
}

}  // namespace

// A peak above the field's range would wrap to a tiny value that invites clipping.
uint16_t peak_field(uint32_t peak) {
  return peak > 0xFFFF ? 0xFFFF : uint16_t(peak);
}

// Example: -4.967 dB becomes -496.7 and is cut to -496, while 400 dB becomes 40000 and is limited
// to 32767. The limits are applied before the cast because converting an out-of-range double to an
// integer is undefined.
int16_t gain_field(float db) {
  double hundredths = std::trunc(100.0 * double(db));
  if (hundredths < INT16_MIN) hundredths = INT16_MIN;
  if (hundredths > INT16_MAX) hundredths = INT16_MAX;
  return int16_t(hundredths);
}

namespace {

// Non-blocking so that a named pipe given as a file cannot stall the program.
int open_file(const char* name, int flags) {
  return ::open(name, flags | O_NONBLOCK | O_CLOEXEC);
}

// A file that cannot even be opened for reading is missing (or out of reach); one that only
// refuses writing is there but cannot be patched.
void report_not_writable(const char* name) {
  int fd = open_file(name, O_RDONLY);
  if (fd < 0) {
    console_message("Can't open: %s\n", name);
    return;
  }
  ::close(fd);
  console_message("Can't patch '%s'\n", name);
}

// Fields whose bit is clear go back with the values just read. The level estimate has no bit of
// its own: it is derived from the title peak and changes with it.
void apply_mask(HeaderBytes& h, const ScanRecord& r, unsigned mask) {
  GainFields f = read_gain_fields(h);
  if (mask & kPatchTitlePeak) {
    f.titlePeak = peak_field(r.titleMax);
    // A peak of 32767 gives 27768.64, stored as 27768; the largest peak, 65535, gives 55538, so
    // the result fits 16 bits.
    f.maxLevel = uint16_t(uint32_t(std::trunc(f.titlePeak / kPeakPerLevel)));
  }
  if (mask & kPatchAlbumPeak) f.albumPeak = peak_field(r.albumMax);
  if (mask & kPatchTitleGain) f.titleGain = gain_field(r.titleDb);
  if (mask & kPatchAlbumGain) f.albumGain = gain_field(r.albumDb);
  write_gain_fields(f, h);
}

// One write for the level estimate and the gain/peak words (bytes 10 and 11 go back as they were
// read), so that a failing write cannot leave a header half patched.
PatchStatus write_fields(int fd, const HeaderBytes& h, const char* name) {
  constexpr size_t from = kMaxLevelOffset, length = kGainFieldsEnd - kMaxLevelOffset;
  ssize_t done = ::pwrite(fd, h.data() + from, length, off_t(from));
  // pwrite reports ESPIPE for a descriptor that has no file position, such as a pipe.
  if (done < 0 && errno == ESPIPE) {
    console_message("Seek error in '%s'\n", name);
    return PatchStatus::SeekError;
  }
  // A short count is an error too, not only -1.
  if (done != ssize_t(length)) {
    console_message("Can't write data in '%s'\n", name);
    return PatchStatus::WriteError;
  }
  return PatchStatus::Ok;
}

}  // namespace

// An error and an early end of the file look alike to the caller: both give a count below the
// buffer's size.
size_t read_fully(int fd, std::span<uint8_t> buffer) {
  size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

std::optional<StoredValues> read_stored_values(const char* name) {
  int fd = open_file(name, O_RDONLY);
  if (fd < 0) {
    console_message("Can't open: %s\n", name);
    return std::nullopt;
  }
  HeaderBytes h{};
  size_t got = read_fully(fd, h);
  // Closing before the checks means that none of the returns below can leak the descriptor.
  bool closed = ::close(fd) == 0;
  if (got < kHeaderBytes) {
    console_message("Can't read header: %s\n", name);
    return std::nullopt;
  }
  if (!closed) {
    console_message("Error closing file: %s\n", name);
    return std::nullopt;
  }
  if (!is_version7(h)) {
    console_message("Not a VRQ file SV7: '%s'\n", name);
    return std::nullopt;
  }
  GainFields f = read_gain_fields(h);
  StoredValues v{f.titlePeak, f.titleGain, f.albumPeak, f.albumGain, false};
  // The raw bytes are tested, so a file with gains of 0.00 dB and peaks of zero cannot be told
  // from one that holds no values.
  for (size_t i = kTitlePeakOffset; i < kGainFieldsEnd; ++i) v.any_stored |= h[i] != 0;
  return v;
}

WritableCheck check_patchable(const char* name) {
  int fd = open_file(name, O_RDWR);
  struct stat st {};
  bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) {
    // An open that worked on something other than a regular file, such as a device, ends here. A
    // directory refuses to be opened for writing and takes the other branch.
    if (fd >= 0) {
      ::close(fd);
      console_message("Can't patch '%s'\n", name);
    } else {
      report_not_writable(name);
    }
    return WritableCheck::CantOpen;
  }
  if (::close(fd) != 0) {
    console_message("Error closing '%s'\n", name);
    return WritableCheck::CloseFailed;
  }
  return WritableCheck::Ok;
}

PatchStatus patch_header(const ScanRecord& record, unsigned mask) {
  const char* name = record.name;
  int fd = open_file(name, O_RDWR);
  if (fd < 0) {
    report_not_writable(name);
    return PatchStatus::CantOpen;
  }
  HeaderBytes h{};
  PatchStatus status = PatchStatus::Ok;
  if (read_fully(fd, h) < kHeaderBytes) {
    console_message("Can't read header of '%s'\n", name);
    status = PatchStatus::ShortHeader;
  } else if (!is_version7(h)) {
    console_message("Not a VRQ file SV7: '%s'\n", name);
    status = PatchStatus::NotStream;
  } else {
    apply_mask(h, record, mask);
    status = write_fields(fd, h, name);
  }
  // A close error is reported only when nothing failed before it, so the status keeps the first
  // cause.
  if (::close(fd) != 0 && status == PatchStatus::Ok) {
    console_message("Error closing '%s'\n", name);
    status = PatchStatus::CloseError;
  }
  return status;
}

}  // namespace varq::gain

#pragma once
// Reading the stored gains and peaks of a stream header, and rewriting them in place.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "gain-scanner/scan_record.h"

namespace varq::gain {

struct StoredValues {
  uint16_t titlePeak = 0;
  int16_t titleGain = 0;
  uint16_t albumPeak = 0;
  int16_t albumGain = 0;
  bool any_stored = false;  // some byte of the gain/peak fields is not zero
};

// Fields that patch_header writes.
enum PatchMask : unsigned {
  kPatchTitlePeak = 1,
  kPatchAlbumPeak = 2,
  kPatchTitleGain = 4,
  kPatchAlbumGain = 8,
};

enum class PatchStatus {
  Ok = 0,
  CantOpen = 1,
  ShortHeader = 2,
  NotStream = 3,
  SeekError = 4,
  WriteError = 5,
  CloseError = 6,
};

// The field values that patch_header stores: the peak saturated, the gain in hundredths of a dB
// cut towards zero and limited to the field.
[[nodiscard]] uint16_t peak_field(uint32_t peak);
[[nodiscard]] int16_t gain_field(float db);

// Repeats reads until the buffer is full, the end of the file, or an error; returns bytes read.
[[nodiscard]] size_t read_fully(int fd, std::span<uint8_t> buffer);

// Prints the reason and returns nothing when the file is unreadable or no version 7 stream.
[[nodiscard]] std::optional<StoredValues> read_stored_values(const char* name);

enum class WritableCheck { Ok, CantOpen, CloseFailed };
// Whether the file can be patched later; prints the matching message.
[[nodiscard]] WritableCheck check_patchable(const char* name);

// Writes the masked fields of the record into its file's header; prints the reason of a failure.
PatchStatus patch_header(const ScanRecord& record, unsigned mask);

}  // namespace varq::gain

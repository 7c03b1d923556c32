#pragma once
// 16-bit stereo PCM output: WAVE, AIFF or headerless, to a descriptor or the null device.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varq::dec {

enum class HeaderKind { wave, aiff, none };

struct OutputFormat {
  HeaderKind header = HeaderKind::wave;
  bool big_endian = false;
  const char* extension = "wav";
};

// Writes to this handle succeed at once without a system call.
inline constexpr int kNullDevice = -126;

// Pair count meaning "length not yet known".
inline constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

[[nodiscard]] std::array<uint8_t, 44> wave_header(double rate, int bits, int channels,
                                                  uint32_t pairs);
[[nodiscard]] std::array<uint8_t, 54> aiff_header(double rate, int bits, int channels,
                                                  uint32_t pairs);

// The rate as an 80-bit IEEE extended number, most significant byte first.
[[nodiscard]] std::array<uint8_t, 10> extended_bytes(double value);

// Writes the header the format asks for (nothing for raw). False on a write failure.
bool write_header(int fd, HeaderKind kind, double rate, uint32_t pairs);

// Converts the samples in place to the chosen byte order and writes them; returns the number of
// whole pairs written (all of them unless the output is gone for good).
std::size_t write_pairs(int fd, std::span<int16_t> samples, bool big_endian);

// Writes everything, waiting and retrying on errors that may pass (a full disk). Returns the
// bytes written, fewer only when the output can never take more.
std::size_t write_all(int fd, const uint8_t* bytes, std::size_t length);

}  // namespace varq::dec

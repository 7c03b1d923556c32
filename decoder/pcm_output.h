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
  bool floats = false;  // 32-bit IEEE float samples instead of 16-bit integers
};

// Writes to this handle succeed at once without a system call.
inline constexpr int kNullDevice = -126;

// Pair count meaning "length not yet known".
inline constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

[[nodiscard]] std::array<uint8_t, 44> wave_header(double rate, int bits, int channels,
                                                  uint32_t pairs);
// WAVE of 32-bit float samples (format 3): "fmt " of 18 bytes and the "fact" chunk, 58 bytes.
[[nodiscard]] std::array<uint8_t, 58> float_wave_header(double rate, int channels, uint32_t pairs);
[[nodiscard]] std::array<uint8_t, 54> aiff_header(double rate, int bits, int channels,
                                                  uint32_t pairs);

// The rate as an 80-bit IEEE extended number, most significant byte first.
[[nodiscard]] std::array<uint8_t, 10> extended_bytes(double value);

// Writes the header the format asks for (nothing for raw). False on a write failure.
[[nodiscard]] bool write_header(int fd, const OutputFormat& format, double rate, uint32_t pairs);

// Converts the samples in place to the chosen byte order and writes them; returns the number of
// whole pairs written (all of them unless the output is gone for good).
std::size_t write_pairs(int fd, std::span<int16_t> samples, bool big_endian);

// Pairs gathered for large writes: one write per frame costs more than decoding it. Holds
// 256 KiB; a run keeps one and flushes it before anything else is written to the output (a
// header rewrite) and at the end of every stream.
class PcmBuffer {
 public:
  static constexpr std::size_t kBytes = std::size_t{256} << 10;

  // Takes n pairs in the chosen byte order, writing out full blocks. Returns the pairs lost by
  // a short write (the output is gone for good), 0 while all is well.
  [[nodiscard]] std::size_t add(int fd, const int16_t* samples, std::size_t n, bool big_endian);
  // The same for float pairs on the 16-bit scale, stored as 32-bit IEEE floats with full scale
  // 1.0 (levels above it kept).
  [[nodiscard]] std::size_t add_floats(int fd, const float* samples, std::size_t n,
                                       bool big_endian);
  // Writes what is held; returns the pairs lost as above.
  [[nodiscard]] std::size_t flush(int fd);

 private:
  std::array<uint8_t, kBytes> bytes_{};
  std::size_t used_ = 0;
  std::size_t pair_bytes_ = 4;  // of what is held: 8 for float pairs
};

// Writes everything. A full disk is waited out while a person can see the message and free
// space (standard error is a terminal); every other error, and a full disk under a script,
// ends the writing at once. Returns the bytes written; fewer when it failed, with the reason
// kept for take_write_error.
std::size_t write_all(int fd, const uint8_t* bytes, std::size_t length);

// The error of the first write that failed since the last call (0 for none), and clears it.
[[nodiscard]] int take_write_error();

}  // namespace varq::dec

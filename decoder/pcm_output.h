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

// Pairs gathered for large writes: one write per frame costs more than decoding it. Holds
// 256 KiB; a run keeps one and flushes it before anything else is written to the output (a
// header rewrite) and at the end of every stream.
class PcmBuffer {
 public:
  static constexpr std::size_t kBytes = std::size_t{256} << 10;

  // Takes n pairs in the chosen byte order, writing out full blocks. Returns the pairs lost by
  // a short write (the output is gone for good), 0 while all is well.
  [[nodiscard]] std::size_t add(int fd, const int16_t* samples, std::size_t n, bool big_endian);
  // Writes what is held; returns the pairs lost as above.
  [[nodiscard]] std::size_t flush(int fd);

 private:
  std::array<uint8_t, kBytes> bytes_{};
  std::size_t used_ = 0;
};

// Writes everything, waiting and retrying on errors that may pass (a full disk). Returns the
// bytes written, fewer only when the output can never take more.
std::size_t write_all(int fd, const uint8_t* bytes, std::size_t length);

}  // namespace varq::dec

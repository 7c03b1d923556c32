#pragma once
// The WAVE header of an input, read by walking its chunks forward (pipes cannot seek), and its
// samples brought to 16 bits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace varq::clip {

enum class SampleType { u8, s16, s24, s32, f32, f64 };

struct WaveFormat {
  SampleType type = SampleType::s16;
  int channels = 2;
  std::optional<uint32_t> data_bytes;  // none where the writer could not know it

  [[nodiscard]] std::size_t sample_bytes() const;
};

struct WaveHeader {
  enum class Status { ok, short_header, refused };
  Status status = Status::short_header;
  WaveFormat format;
  std::string reason;  // why a header was refused
};

// Reads from the start of the stream up to the first sample of the "data" chunk.
[[nodiscard]] WaveHeader read_wave_header(std::FILE* stream);

// `count` samples of the format (little-endian) as 16-bit values: integers keep their top 16
// bits, floats are scaled as the encoder scales them (+-1.0 is full scale) and limited to the
// 16-bit range; both round towards minus infinity, so a 24-bit or float copy of a 16-bit signal
// counts like the original.
void to_16bit(const uint8_t* in, std::size_t count, SampleType type, int16_t* out);

}  // namespace varq::clip

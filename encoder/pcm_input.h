#pragma once
// The encoder's PCM input: a WAVE file, headerless PCM, standard input, or the WAVE output of an
// external decoder, delivered in blocks on the 16-bit scale into the PcmWindow.
#include <array>
#include <cstdint>
#include <cstdio>

#include "encoder/pcm_window.h"
#include "encoder/resample.h"

namespace varq::enc {

inline constexpr int kMaxInputChannels = 8;
inline constexpr int kMaxSampleBytes = 8;                         // 64-bit float
inline constexpr uint64_t kRawSampleCount = 44100ull * 86400ull;  // headerless input: 24 hours

enum class InputKind { kNone, kFile, kStdin, kPipe };

// One open input and its format; closes what it opened when destroyed.
struct PcmSource {
  std::FILE* stream = nullptr;
  InputKind kind = InputKind::kNone;
  long double rate = 0;
  int bits = 0;  // the container's bits per sample
  int bytes = 0;
  bool floating = false;  // IEEE float samples (32 or 64 bits), +-1.0 is full scale
  int channels = 0;
  uint16_t block_align = 0;
  uint32_t channel_mask = 0;  // speakers of an extensible WAVE; 0: the usual layout
  uint64_t data_length = 0;
  uint64_t sample_count = 0;
  bool raw = false;
  std::array<uint8_t, kFrameSamples * kMaxSampleBytes * kMaxInputChannels> buffer{};
  ResamplerPtr resampler;  // set where the input's rate is not one the stream codes
  std::array<float, kFrameSamples * 2> values{};

  PcmSource() = default;
  PcmSource(const PcmSource&) = delete;
  PcmSource& operator=(const PcmSource&) = delete;
  ~PcmSource();
};

// 0 when a stream was obtained (file, standard input or decoder pipe), -1 otherwise.
[[nodiscard]] int open_pcm_input(PcmSource& source, const char* name);
// As above; with quiet_decoders an external decoder is started with its quiet flag.
[[nodiscard]] int open_pcm_input(PcmSource& source, const char* name, bool quiet_decoders);

// What an input of this name needs: null for an extension that is not read at all, "" for a
// file read directly, else the command template of its decoder (the one installed, where there
// are two).
[[nodiscard]] const char* input_decoder_command(const char* name);

// Closes the input; a decoder child is waited for.
void close_pcm_input(PcmSource& source);

// 0 when the WAVE header was read (always for headerless input), -1 after its message. The
// chunks are followed by their lengths (with the pad byte of odd ones) to the data chunk.
[[nodiscard]] int read_wave_header(PcmSource& source);

// The block alignment is that of the channels and sample width (as it always is for headerless
// input); any other would read the samples out of step.
[[nodiscard]] bool block_align_matches(const PcmSource& source);

// Puts a converter to the coded rate (coded_rate) behind an input at another rate; rate and
// sample count are then those of the converted samples. -1 when the rate is not taken.
[[nodiscard]] int resample_input(PcmSource& source);

// Reads up to n <= 1152 samples per channel into entries k... of all four arrays; returns the
// count actually read. `silent` tells whether every byte read was zero (after a rate
// conversion: every value). Three to eight channels are mixed down (downmix_matrix).
int read_pcm_block(PcmSource& source, int n, PcmWindow& window, int k, float scale_left,
                   float scale_right, bool& silent);

// A read has run into the end of the data (or failed, which counts the same).
[[nodiscard]] bool input_at_end(const PcmSource& source);

// One sample of `bytes` little-endian bytes on the 16-bit scale (8-bit data is unsigned).
float sample_value(const uint8_t* p, int bytes);

// One IEEE float sample of 4 or 8 little-endian bytes on the 16-bit scale: +-1.0 gives +-32768
// as full-scale 32-bit integers do. Not-a-number gives 0; magnitudes are limited to 2^31.
float float_sample_value(const uint8_t* p, int bytes);

}  // namespace varq::enc

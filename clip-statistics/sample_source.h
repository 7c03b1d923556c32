#pragma once
// Opening an input by its kind (decoder pipe, WAVE file, raw file or standard input) and
// counting its samples.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clip-statistics/sample_counts.h"
#include "clip-statistics/wave_format.h"

namespace varq::clip {

enum class SourceKind { command_pipe, file, standard_input };

struct InputKind {
  SourceKind source;
  const char* command;  // decoder template, "#" standing for the name
  const char* label;    // console text before the name
  bool wave_header;     // a WAVE header precedes the samples
  bool size_in_header;  // the header's data size is the real amount of audio
};

[[nodiscard]] InputKind classify_input(std::string_view name);

// " (0.441.000 samples) " for a known number of 16-bit samples, else the unknown text.
[[nodiscard]] std::string sample_count_text(std::optional<uint32_t> samples);

enum class CountResult {
  counted,
  failed,  // a header that cannot be read or a decoder that failed: no files, exit code 9
  fatal,   // the program ends with exit code 9 at once
};

inline constexpr int kExitCantOpen = 9;
inline constexpr std::size_t kBlockSamples = 2048;
inline constexpr std::size_t kWidestSample = 8;

struct CountingState {
  SampleCounts planes;
  std::array<int16_t, kBlockSamples> block{};
  std::array<uint8_t, kBlockSamples * kWidestSample> raw{};
};

// Announces the input on the console and counts every sample of it into state.planes.
[[nodiscard]] CountResult count_samples(const char* name, CountingState& state);

}  // namespace varq::clip

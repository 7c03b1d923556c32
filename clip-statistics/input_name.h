#pragma once
// The parts of an input name that choose its decoder and name its result files.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varq::clip {

// The name up to its last "."; directory parts stay.
[[nodiscard]] std::string_view stem_of(std::string_view name);

// The text behind the last "." (empty without one).
[[nodiscard]] std::string_view extension_of(std::string_view name);

// The stems of the result files, one per input: the base name without its extension, made unique
// within the run ("song", "song-2", ...) so that no two inputs share a result file and none
// takes the name of the plot script or image. A base name without a stem is "input".
[[nodiscard]] std::vector<std::string> result_stems(std::span<const char* const> inputs);

}  // namespace varq::clip

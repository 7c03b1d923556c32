#pragma once
// The parts of an input name that choose its decoder and name its result files.
#include <string_view>

namespace varq::clip {

// The name up to its last "."; directory parts stay.
[[nodiscard]] std::string_view stem_of(std::string_view name);

// The text behind the last "." (empty without one).
[[nodiscard]] std::string_view extension_of(std::string_view name);

}  // namespace varq::clip

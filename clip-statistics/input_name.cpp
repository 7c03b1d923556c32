/*
 * Splits a name at its last dot; the results are views into the caller's characters, which must
 * outlive them.
 */
#include "clip-statistics/input_name.h"

namespace varq::clip {

std::string_view stem_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace varq::clip

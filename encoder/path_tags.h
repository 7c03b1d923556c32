#pragma once
// Artist, album, title and track guessed from the input's path by a fixed set of name patterns.
#include <string>
#include <string_view>

namespace varq::enc {

struct PathNames {
  std::string artist, album, title, disc, track, extension, year;
};

inline constexpr int kPathPatterns = 13;
inline constexpr size_t kMaxPathField = 1023;

// Index of the first pattern that matches the end of `path` (fields decoded, year split off
// the album), or -1 when none matches.
int match_path_patterns(std::string_view path, PathNames& names);

}  // namespace varq::enc

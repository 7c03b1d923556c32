#pragma once
// Album grouping by file name: the part in front of the track number names the album.
#include <cstddef>
#include <span>
#include <string_view>

namespace varq::gain {

// Length of the album part of a file name, 0 when the name carries no track number.
[[nodiscard]] size_t album_prefix_length(std::string_view name);

// Number of files, starting at files[0], that belong to the same album as files[0].
[[nodiscard]] size_t album_group_size(std::span<const char* const> files);

}  // namespace varq::gain

/*
 * Cuts file names in front of their track number and groups neighbouring names whose part before
 * the cut is identical. A group ends at the first name that differs, so the order of the arguments
 * decides which files end up together.
 */
#include "gain-scanner/album_groups.h"

#include <array>

namespace varq::gain {
namespace {

// 'd' a digit, '/' either slash, 'E' a period or a blank; anything else stands for itself.
constexpr std::array<std::string_view, 4> kTrackPatterns = {
    " -- [dd]E",
    "/[dd] --E",
    " -- dd --E",
    "/dd --E",
};

constexpr size_t kShortestSearched = 9;

bool matches_at(std::string_view name, size_t pos, std::string_view pattern) {
  if (pos + pattern.size() > name.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = name[pos + i];
    bool ok = false;
    switch (pattern[i]) {
      case 'd':
        ok = c >= '0' && c <= '9';
        break;
      case '/':
        ok = c == '/' || c == '\\';
        break;
      case 'E':
        ok = c == '.' || c == ' ';
        break;
      default:
        ok = c == pattern[i];
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

size_t album_prefix_length(std::string_view name) {
  if (name.size() < kShortestSearched) return 0;
  // Runs backwards so that the last match in the name wins: "Abc -- 01 -- Song" has 17 characters,
  // is tried from position 8 down and gives 3.
  for (size_t pos = name.size() - kShortestSearched + 1; pos-- > 0;)
    for (std::string_view pattern : kTrackPatterns)
      if (matches_at(name, pos, pattern)) return pos;
  return 0;
}

size_t album_group_size(std::span<const char* const> files) {
  if (files.empty()) return 0;
  std::string_view first = files[0];
  size_t length = album_prefix_length(first);
  size_t n = 1;
  for (; n < files.size(); ++n) {
    std::string_view next = files[n];
    // Names without a track number have length 0 and equal empty prefixes, so a run of them forms
    // one group.
    if (album_prefix_length(next) != length || next.substr(0, length) != first.substr(0, length))
      break;
  }
  return n;
}

}  // namespace varq::gain

#pragma once
// Expanding program arguments: "dir/" becomes the sorted stream files below it, "x.m3u" the
// entries of the playlist, anything else passes unchanged.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varq {

inline constexpr std::array<std::string_view, 3> kStreamExtensions = {".vrq", ".vqp", ".vqx"};
inline constexpr size_t kPathLimit = 4096;  // longer paths and playlist entries are skipped

// A case-sensitive suffix test in which "?" in the pattern matches any character.
[[nodiscard]] bool matches_extension(std::string_view name,
                                     std::span<const std::string_view> extensions);

// args[0] (the program name) goes through the same rules as every other argument.
[[nodiscard]] std::vector<std::string> expand_file_list(
    std::span<const char* const> args, std::span<const std::string_view> extensions);

// Adds the matching regular files below dir (unsorted) and returns how many.
int scan_directory(const std::string& dir, std::span<const std::string_view> extensions,
                   std::vector<std::string>& out);

// Adds the entries of an open playlist; relative entries get the playlist's directory prefix.
void read_playlist(int fd, std::string_view playlist_name, std::vector<std::string>& out);

// The expanded list in the shape of main's arguments (pointers stay valid while this lives).
struct ExpandedArguments {
  ExpandedArguments() = default;
  ExpandedArguments(ExpandedArguments&&) = default;
  ExpandedArguments& operator=(ExpandedArguments&&) = default;
  ExpandedArguments(const ExpandedArguments&) = delete;  // the copy's pointers would dangle
  ExpandedArguments& operator=(const ExpandedArguments&) = delete;

  std::vector<std::string> items;
  std::vector<char*> pointers;  // items' texts and a final null

  [[nodiscard]] int argc() const { return int(items.size()); }
  [[nodiscard]] char** argv() { return pointers.data(); }
};
[[nodiscard]] ExpandedArguments expand_arguments(int argc, const char* const* argv,
                                                 std::span<const std::string_view> extensions);

}  // namespace varq

/*
 * Builds one flat list of paths from program arguments, keeping the order in which they were
 * given. expand_file_list sends a playlist name to read_playlist, a name with a closing slash to
 * the recursive scan, and copies the rest. Playlist entries are added as they stand, neither
 * expanded again nor checked for existence. A directory or playlist that cannot be opened adds
 * nothing and reports nothing. expand_arguments then lays pointers over the finished list.
 */
#include "common/file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace varq {
namespace {

using DirId = std::pair<dev_t, ino_t>;

// Ignores case, unlike matches_extension, so "LIST.M3U" is a playlist too. The cast is needed
// because tolower is undefined for negative char values.
bool is_playlist(std::string_view arg) {
  if (arg.size() < 4) return false;
  const std::string_view tail = arg.substr(arg.size() - 4);
  const char want[] = ".m3u";
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != want[i]) return false;
  }
  return true;
}

// `ancestors` holds the directories being scanned, so that a link back up ends the descent.
int scan_tree(const std::string& dir, std::span<const std::string_view> extensions,
              std::vector<std::string>& out, std::vector<DirId>& ancestors) {
  // Leaves out one closing slash, so that "a/" and "x" join as "a/x" and "/" and "x" as "/x".
  const size_t keep = !dir.empty() && dir.back() == '/' ? dir.size() - 1 : dir.size();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  struct stat self {};
  if (::fstat(::dirfd(listing), &self) == 0) ancestors.emplace_back(self.st_dev, self.st_ino);
  int added = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    std::string path = dir.substr(0, keep) + "/" + std::string(name);
    if (path.size() >= kPathLimit) continue;
    struct stat st {};
    // stat follows links: linked files and directories count as real ones, and a dangling link is
    // dropped here.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (matches_extension(path, extensions)) {
        out.push_back(std::move(path));
        ++added;
      }
    } else if (S_ISDIR(st.st_mode) && name != "." && name != "..") {
      // Inode numbers are unique only within a file system, hence the device beside it. Only the
      // current chain is compared, so a directory reached through two sibling links is scanned
      // twice.
      const DirId id{st.st_dev, st.st_ino};
      if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
      added += scan_tree(path, extensions, out, ancestors);
    }
  }
  ::closedir(listing);
  if (!ancestors.empty()) ancestors.pop_back();
  return added;
}

// One playlist line; control characters end the entry, over-long entries are dropped.
void add_playlist_entry(const std::string& prefix, const std::string& entry,
                        std::vector<std::string>& out) {
  if (entry.empty()) return;
  std::string path = entry.front() == '/' ? entry : prefix + entry;
  if (path.size() < kPathLimit) out.push_back(std::move(path));
}

}  // namespace

// The name may be no longer than the pattern: ".vrq" alone matches ".vrq". An empty pattern
// matches every name, an empty list none.
bool matches_extension(std::string_view name, std::span<const std::string_view> extensions) {
  for (const std::string_view pattern : extensions) {
    if (name.size() < pattern.size()) continue;
    const std::string_view tail = name.substr(name.size() - pattern.size());
    bool same = true;
    for (size_t i = 0; i < pattern.size() && same; ++i) {
      same = pattern[i] == '?' || pattern[i] == tail[i];
    }
    if (same) return true;
  }
  return false;
}

int scan_directory(const std::string& dir, std::span<const std::string_view> extensions,
                   std::vector<std::string>& out) {
  std::vector<DirId> ancestors;
  return scan_tree(dir, extensions, out, ancestors);
}

void read_playlist(int fd, std::string_view playlist_name, std::vector<std::string>& out) {
  const size_t slash = playlist_name.rfind('/');
  const std::string prefix(slash == std::string_view::npos ? std::string_view{}
                                                           : playlist_name.substr(0, slash + 1));
  // State and entry outlive the read loop, so a line split between two buffers is continued.
  enum class State { LineStart, Entry, SkipLine } state = State::LineStart;
  std::string entry;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      const unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (state == State::LineStart) {
        // The first byte settles the line's fate. On a blank line the line feed selects SkipLine,
        // and the test at the loop's end returns to LineStart at once.
        state = (c == '#' || c <= 31) ? State::SkipLine : State::Entry;
      }
      if (state == State::Entry) {
        if (c > 31) {
          // Growth stops at kPathLimit, a size add_playlist_entry rejects, so an over-long entry
          // is dropped whole instead of being added cut.
          if (entry.size() < kPathLimit) entry += char(c);
          continue;
        }
        add_playlist_entry(prefix, entry, out);
        entry.clear();
        state = State::SkipLine;
      }
      if (c == '\n') state = State::LineStart;
    }
  }
  if (state == State::Entry) add_playlist_entry(prefix, entry, out);
}

std::vector<std::string> expand_file_list(std::span<const char* const> args,
                                          std::span<const std::string_view> extensions) {
  std::vector<std::string> out;
  for (const char* arg_text : args) {
    const std::string_view arg = arg_text != nullptr ? arg_text : "";
    if (is_playlist(arg)) {
      const int fd = ::open(arg_text, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        read_playlist(fd, arg, out);
        ::close(fd);
      }
    } else if (!arg.empty() && arg.back() == '/') {
      const size_t first = out.size();
      scan_directory(std::string(arg), extensions, out);
      // Sorts only what this directory added; earlier arguments keep their places.
      std::sort(out.begin() + std::ptrdiff_t(first), out.end());
    } else {
      out.emplace_back(arg);
    }
  }
  return out;
}

ExpandedArguments expand_arguments(int argc, const char* const* argv,
                                   std::span<const std::string_view> extensions) {
  ExpandedArguments result;
  result.items = expand_file_list(std::span(argv, size_t(argc < 0 ? 0 : argc)), extensions);
  result.pointers.reserve(result.items.size() + 1);
  // Pointers are taken once the list is final. Returning result may move the vectors, but their
  // elements stay put, so even short strings stored inside their objects keep their addresses.
  for (std::string& item : result.items) result.pointers.push_back(item.data());
  result.pointers.push_back(nullptr);
  return result;
}

}  // namespace varq

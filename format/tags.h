#pragma once
// ID3v1 and APE tag reading at the end of a stream file, and their two-line display text.
// Readers never move the caller's file position.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varq {

inline constexpr int kGenreCount = 148;

// The genre name for a number, or nullptr outside 0...147.
[[nodiscard]] const char* genre_name(int number);
// The number for an exact genre name, or -1.
[[nodiscard]] int genre_number(const char* name);

// Fields are cut to these lengths (the buffer sizes minus their terminator).
inline constexpr std::size_t kGenreMax = 127, kYearMax = 19, kTrackMax = 7, kTitleMax = 255,
                             kArtistMax = 255, kAlbumMax = 255, kCommentMax = 511;

struct TagInfo {
  int64_t stream_length = 0;  // bytes before the tag; the file size when there is none
  int genre_number = -1;
  int track_number = -1;
  std::string genre, year, track, title, artist, album, comment;
};

// Reads exactly n bytes at an absolute offset of a caller's input; false on a short read.
using ReadAtFn = bool (*)(void* user, int64_t offset, uint8_t* out, std::size_t n);

// Random access to a whole file: a seekable descriptor, bytes in memory, or a caller's reader
// with a known size.
class TagSource {
 public:
  explicit TagSource(int fd) : fd_(fd) {}
  explicit TagSource(std::span<const uint8_t> bytes) : bytes_(bytes), in_memory_(true) {}
  TagSource(ReadAtFn read, void* user, int64_t size) : read_(read), user_(user), size_(size) {}
  // File size, or -1 when the input cannot be moved.
  [[nodiscard]] int64_t size() const;
  // Reads exactly n bytes at an absolute offset; false on a short read.
  [[nodiscard]] bool read_at(int64_t offset, uint8_t* out, std::size_t n) const;

 private:
  int fd_ = -1;
  std::span<const uint8_t> bytes_;
  bool in_memory_ = false;
  ReadAtFn read_ = nullptr;
  void* user_ = nullptr;
  int64_t size_ = -1;
};

// True when a non-empty ID3v1 tag was found. `info` is reset first.
[[nodiscard]] bool read_id3v1(const TagSource& src, TagInfo& info);
// True when an APE tag (version 1.0 or 2.0) was found. `info` is reset first.
[[nodiscard]] bool read_ape(const TagSource& src, TagInfo& info);

// One APE item as stored: key, value bytes and the item flags (bits 1-2: 0 text, 1 binary).
struct TagItem {
  std::string key;
  std::string value;
  uint32_t flags = 0;
};

// Every item of the APE tag whose footer ends at byte `end` (the file size, or the start of an
// ID3v1 tag behind it). Item areas above kApeItemsMax bytes count as no tag; items that reach
// past the area are dropped. `start` is set to the tag's first byte. False when there is none.
inline constexpr std::size_t kApeItemsMax = 1 << 24;
[[nodiscard]] bool read_ape_items(const TagSource& src, int64_t end, std::vector<TagItem>& items,
                                  int64_t& start);

// The display text: artist, album, genre and year on one line, track, title, comment on the next.
[[nodiscard]] std::string tag_display_text(const TagInfo& info);

}  // namespace varq

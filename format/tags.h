#pragma once
// ID3v1 and APE tag reading at the end of a stream file, and their two-line display text.
// Readers never move the caller's file position.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// Random access to a whole file: a seekable descriptor or bytes in memory.
class TagSource {
 public:
  explicit TagSource(int fd) : fd_(fd) {}
  explicit TagSource(std::span<const uint8_t> bytes) : bytes_(bytes), in_memory_(true) {}
  // File size, or -1 when the input cannot be moved.
  [[nodiscard]] int64_t size() const;
  // Reads exactly n bytes at an absolute offset; false on a short read.
  [[nodiscard]] bool read_at(int64_t offset, uint8_t* out, std::size_t n) const;

 private:
  int fd_ = -1;
  std::span<const uint8_t> bytes_;
  bool in_memory_ = false;
};

// True when a non-empty ID3v1 tag was found. `info` is reset first.
[[nodiscard]] bool read_id3v1(const TagSource& src, TagInfo& info);
// True when an APE tag (version 1.0 or 2.0) was found. `info` is reset first.
[[nodiscard]] bool read_ape(const TagSource& src, TagInfo& info);

// The display text: artist, album, genre and year on one line, track, title, comment on the next.
[[nodiscard]] std::string tag_display_text(const TagInfo& info);

}  // namespace varq

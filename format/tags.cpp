/*
 * Reads ID3v1 and APE tags from the tail of an input and formats them for display. All access goes
 * through TagSource, which serves sizes and offset reads from memory, a callback or a file
 * descriptor. The two TagInfo readers clear the structure first, so a second call discards what
 * the first one found, and on success stream_length excludes the tag. The item reader instead
 * returns uncut values with their flags, for a tag ending at an offset the caller chooses.
 */
#include "format/tags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varq {
namespace {

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies a fixed ID3v1 field: up to a zero byte, without trailing blanks.
std::string fixed_field(const uint8_t* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// An unnamed genre leaves genre_number as it was; the leading '?' of the placeholder is what
// tag_display_text tests to hide it.
void set_genre(TagInfo& info, int byte) {
  if (const char* name = genre_name(byte)) {
    info.genre = name;
    info.genre_number = byte;
  } else {
    info.genre = "???";
  }
}

std::string track_text(int number) {
  char buf[kTrackMax + 1];
  std::snprintf(buf, sizeof buf, "[%02d]", number);
  return buf;
}

constexpr std::size_t kApeItemBuffer = 8192;

// Stores an APE value in the field its key names; other keys are ignored.
void store_ape_item(TagInfo& info, std::string_view key, std::string_view value) {
  struct Slot {
    const char* key;
    std::string TagInfo::*field;
    std::size_t max;
  };
  static constexpr Slot slots[] = {
      {"Title", &TagInfo::title, kTitleMax},    {"Album", &TagInfo::album, kAlbumMax},
      {"Artist", &TagInfo::artist, kArtistMax}, {"Comment", &TagInfo::comment, kCommentMax},
      {"Track", &TagInfo::track, kTrackMax},    {"Year", &TagInfo::year, kYearMax},
      {"Genre", &TagInfo::genre, kGenreMax},
  };
  // Keys match case-sensitively, and a repeated key overwrites the earlier value.
  for (const Slot& s : slots)
    if (key == s.key) {
      // Text fields end at a zero byte, as the display treats them.
      const std::string_view text = value.substr(0, value.find('\0'));
      info.*s.field = std::string(text.substr(0, s.max));
    }
}

// Walks the items while they lie wholly inside the bytes read.
void walk_ape_items(TagInfo& info, const uint8_t* p, std::size_t n, uint32_t count) {
  std::size_t at = 0;
  // Each item starts with 8 bytes, length then flags. `at` never passes n, so the unsigned
  // subtraction cannot wrap.
  for (; count > 0 && n - at >= 8; --count) {
    const uint32_t len = le32(p + at);
    std::size_t key = at + 8, end = key;
    while (end < n && p[end] != 0) ++end;
    // Comparing len with the bytes left, rather than adding it to end, keeps a huge length from
    // wrapping. With n = 100 and end = 20, up to 79 value bytes fit.
    if (end >= n || len > n - end - 1) return;
    store_ape_item(info, std::string_view(reinterpret_cast<const char*>(p + key), end - key),
                   std::string_view(reinterpret_cast<const char*>(p + end + 1), len));
    at = end + 1 + len;
  }
}

}  // namespace

// Gives -1 for a descriptor that cannot seek or is not a regular file; the tag readers then report
// no tag.
int64_t TagSource::size() const {
  if (in_memory_) return static_cast<int64_t>(bytes_.size());
  if (read_ != nullptr) return size_;
  if (::lseek(fd_, 0, SEEK_CUR) < 0) return -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool TagSource::read_at(int64_t offset, uint8_t* out, std::size_t n) const {
  if (offset < 0) return false;
  if (in_memory_) {
    // Testing the offset first keeps the subtraction from going below zero.
    if (static_cast<uint64_t>(offset) > bytes_.size() || n > bytes_.size() - offset) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }
  if (read_ != nullptr) return read_(user_, offset, out, n);
  std::size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's own position alone, so looking for tags does not disturb
    // sequential reading. Short reads are continued; end of file before n bytes counts as failure.
    const ssize_t r = ::pread(fd_, out + done, n - done, offset + static_cast<int64_t>(done));
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool read_id3v1(const TagSource& src, TagInfo& info) {
  info = TagInfo{};
  const int64_t size = src.size();
  if (size < 128) return false;
  info.stream_length = size - 128;
  std::array<uint8_t, 128> t{};
  if (!src.read_at(size - 128, t.data(), t.size())) return false;
  if (std::memcmp(t.data(), "TAG", 3) != 0) {
    // No tag here, so the 128 bytes taken off above belong to the stream again.
    info.stream_length += 128;
    return false;
  }
  if (t[3] == 0 && t[33] == 0 && t[63] == 0 && t[93] == 0 && t[97] == 0) return false;
  info.title = fixed_field(&t[3], 30);
  info.artist = fixed_field(&t[33], 30);
  info.album = fixed_field(&t[63], 30);
  info.year = fixed_field(&t[93], 4);
  info.comment = fixed_field(&t[97], 30);
  set_genre(info, t[127]);
  // A zero at byte 125 marks byte 126 as a track number. Track 0 is accepted only when fewer than
  // 66000 bytes precede the tag.
  if (t[125] == 0 && (t[126] != 0 || info.stream_length < 66000)) {
    info.track_number = t[126];
    info.track = track_text(t[126]);
  } else {
    info.track = "    ";
  }
  return true;
}

bool read_ape(const TagSource& src, TagInfo& info) {
  info = TagInfo{};
  const int64_t size = src.size();
  if (size < 0) return false;
  info.stream_length = size;
  std::array<uint8_t, 32> footer{};
  if (size < 32 || !src.read_at(size - 32, footer.data(), footer.size())) return false;
  const uint32_t version = le32(&footer[8]), tag_size = le32(&footer[12]);
  // tag_size counts the items plus this 32-byte footer, so exactly 32 would mean no items. For
  // size 10000 and tag_size 232, the items are 200 bytes from offset 9768.
  if (std::memcmp(footer.data(), "APETAGEX", 8) != 0 || (version != 1000 && version != 2000) ||
      tag_size <= 32 || tag_size > size)
    return false;
  info.stream_length = size - tag_size;
  // Item areas beyond the buffer are read as far as it goes; items cut off there are dropped.
  const std::size_t want = std::min<std::size_t>(tag_size - 32, kApeItemBuffer);
  std::array<uint8_t, kApeItemBuffer> items{};
  if (!src.read_at(size - tag_size, items.data(), want)) return false;
  walk_ape_items(info, items.data(), want, le32(&footer[16]));
  if (info.track.empty()) {
    info.track = "    ";
  } else {
    // atoi stops at the first non-digit, so "3/12" gives 3; text without a leading number gives 0.
    info.track_number = std::atoi(info.track.c_str());
    info.track = track_text(info.track_number);
  }
  return true;
}

// Unlike read_ape, this loads the whole item area, so a tag above kApeItemsMax is refused before
// anything is allocated for it.
bool read_ape_items(const TagSource& src, int64_t end, std::vector<TagItem>& items,
                    int64_t& start) {
  items.clear();
  std::array<uint8_t, 32> footer{};
  if (end < 32 || !src.read_at(end - 32, footer.data(), footer.size())) return false;
  const uint32_t version = le32(&footer[8]), tag_size = le32(&footer[12]);
  if (std::memcmp(footer.data(), "APETAGEX", 8) != 0 || (version != 1000 && version != 2000) ||
      tag_size <= 32 || tag_size > end || tag_size - 32 > kApeItemsMax)
    return false;
  start = end - tag_size;
  std::vector<uint8_t> area(tag_size - 32);
  if (!src.read_at(start, area.data(), area.size())) return false;
  const uint8_t* p = area.data();
  const std::size_t n = area.size();
  std::size_t at = 0;
  for (uint32_t count = le32(&footer[16]); count > 0 && n - at >= 8; --count) {
    const uint32_t len = le32(p + at), flags = le32(p + at + 4);
    std::size_t key = at + 8, stop = key;
    while (stop < n && p[stop] != 0) ++stop;
    // A malformed item ends the walk, but the items before it are kept and the call still
    // succeeds.
    if (stop >= n || len > n - stop - 1) break;
    items.push_back({std::string(reinterpret_cast<const char*>(p + key), stop - key),
                     std::string(reinterpret_cast<const char*>(p + stop + 1), len), flags});
    at = stop + 1 + len;
  }
  return true;
}

// Brackets and comma depend on which parts exist: genre and year give "(Rock, 1999)", the year
// alone "(1999)", neither gives no brackets.
std::string tag_display_text(const TagInfo& info) {
  const bool genre = !info.genre.empty() && info.genre[0] != '?';
  const bool year = !info.year.empty();
  std::string s = "\n         " + info.artist + ": " + info.album + "  ";
  if (genre || year) s += "  (";
  if (genre) s += info.genre;
  if (genre && year) s += ", ";
  s += info.year;
  s += genre || year ? ")\n" : "\n";
  s += "    " + info.track + " " + info.title;
  s += info.comment.empty() ? "\n" : "  (" + info.comment + ")\n";
  return s;
}

}  // namespace varq

// The tags a decoder offers: every text item of the APE tag, or the ID3v1 fields when there is
// no APE tag; values always UTF-8.
#include "format/tags.h"

#include <string>

#include "tag_reading.h"

namespace varq::lib {
namespace {

constexpr uint32_t kApeItemTypeMask = 6;  // bits 1-2: 0 is UTF-8 text

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int more = c < 0x80             ? 0
                     : (c & 0xE0) == 0xC0 ? 1
                     : (c & 0xF0) == 0xE0 ? 2
                     : (c & 0xF8) == 0xF0 ? 3
                                          : -1;
    if (more < 0 || s.size() - i <= static_cast<std::size_t>(more)) return false;
    for (int k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
        return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

// Old taggers wrote Latin-1; such values are converted so that every value is UTF-8.
std::string as_utf8(const std::string& s) {
  if (valid_utf8(s)) return s;
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void add(std::vector<Tag>& tags, const char* key, const std::string& value) {
  if (!value.empty()) tags.push_back({key, as_utf8(value)});
}

}  // namespace

int64_t read_tags(const TagSource& src, int64_t size, std::vector<Tag>& tags) {
  tags.clear();
  TagInfo id3;
  const bool have_id3 = read_id3v1(src, id3);
  std::vector<TagItem> items;
  int64_t ape_start = 0;
  bool have_ape = read_ape_items(src, size, items, ape_start);
  if (!have_ape && size >= 128) {
    uint8_t mark[3] = {};
    if (src.read_at(size - 128, mark, 3) && mark[0] == 'T' && mark[1] == 'A' && mark[2] == 'G')
      have_ape = read_ape_items(src, size - 128, items, ape_start);
  }
  if (have_ape) {
    for (const TagItem& item : items)
      if ((item.flags & kApeItemTypeMask) == 0 && !item.key.empty())
        tags.push_back({as_utf8(item.key), as_utf8(item.value.substr(0, item.value.find('\0')))});
  } else if (have_id3) {
    add(tags, "Title", id3.title);
    add(tags, "Artist", id3.artist);
    add(tags, "Album", id3.album);
    add(tags, "Year", id3.year);
    add(tags, "Comment", id3.comment);
    if (id3.track_number > 0) add(tags, "Track", std::to_string(id3.track_number));
    if (id3.genre_number >= 0) add(tags, "Genre", id3.genre);
  }
  // Where the stream data ends, as the decoder's bit-rate display measures it.
  if (have_id3) return id3.stream_length;
  TagInfo ape;
  (void)read_ape(src, ape);
  return ape.stream_length;
}

}  // namespace varq::lib

// The tags a decoder offers: every item of the APE tag (text items as UTF-8, binary items such
// as cover art apart), or the ID3v1 fields when there is no APE tag.
#include "format/tags.h"

#include <string>

#include "tag_reading.h"

namespace varq::lib {
namespace {

constexpr uint32_t kApeItemTypeMask = 6;  // bits 1-2: 0 is UTF-8 text, 1 binary
constexpr uint32_t kApeBinary = 2;

// The length of the well-formed UTF-8 sequence at s[i] (shortest form, no surrogates, at most
// U+10FFFF), or 0.
std::size_t sequence_at(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  // The second byte's range rules out overlong forms, surrogates and values above U+10FFFF.
  if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
      (c == 0xF4 && b(1) > 0x8F))
    return 0;
  return n;
}

// Every sequence that is not UTF-8 becomes U+FFFD.
std::string valid_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_at(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string from_latin1(const std::string& s) {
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
  if (!value.empty()) tags.push_back(Tag{key, from_latin1(value), {from_latin1(value)}});
}

// A text item's values: APE 2.0 separates them with a zero byte.
Tag text_item(const TagItem& item) {
  Tag t;
  t.key = valid_utf8(item.key);
  for (std::size_t at = 0;;) {
    const std::size_t end = item.value.find('\0', at);
    t.values.push_back(valid_utf8(item.value.substr(at, end - at)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (const std::string& v : t.values) t.value += (t.value.empty() ? "" : "; ") + v;
  return t;
}

}  // namespace

bool is_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Picture picture_of(const TagItem& item) {
  Picture p;
  p.key = valid_utf8(item.key);
  const std::string& v = item.value;
  // Raw image data starts with the image's own signature; otherwise "file name\0data".
  const bool bmp = v.size() > 14 && v.rfind("BM", 0) == 0 && v.compare(6, 4, "\0\0\0\0", 4) == 0;
  const bool webp = v.size() > 12 && v.rfind("RIFF", 0) == 0 && v.compare(8, 4, "WEBP") == 0;
  const bool raw = v.rfind("\xFF\xD8\xFF", 0) == 0 || v.rfind("\x89PNG", 0) == 0 ||
                   v.rfind("GIF8", 0) == 0 || bmp || webp;
  const std::size_t nul = raw ? std::string::npos : v.find('\0');
  if (nul != std::string::npos && nul < 4096) {
    p.name = valid_utf8(v.substr(0, nul));
    p.data.assign(v.begin() + static_cast<std::ptrdiff_t>(nul) + 1, v.end());
  } else {
    p.data.assign(v.begin(), v.end());
  }
  return p;
}

int64_t read_tags(const TagSource& src, int64_t size, std::vector<Tag>& tags,
                  std::vector<Picture>& pictures, std::vector<Item>& items) {
  tags.clear();
  pictures.clear();
  items.clear();
  TagInfo id3;
  const bool have_id3 = read_id3v1(src, id3);
  std::vector<TagItem> ape;
  int64_t ape_start = 0;
  bool have_ape = read_ape_items(src, size, ape, ape_start);
  if (!have_ape && size >= 128) {
    uint8_t mark[3] = {};
    if (src.read_at(size - 128, mark, 3) && mark[0] == 'T' && mark[1] == 'A' && mark[2] == 'G')
      have_ape = read_ape_items(src, size - 128, ape, ape_start);
  }
  if (have_ape) {
    for (const TagItem& item : ape) {
      if (item.key.empty()) continue;
      const uint32_t type = item.flags & kApeItemTypeMask;
      items.push_back(Item{valid_utf8(item.key), type == kApeBinary});
      if (type == 0) tags.push_back(text_item(item));
      if (type == kApeBinary) pictures.push_back(picture_of(item));
    }
  } else if (have_id3) {
    add(tags, "Title", id3.title);
    add(tags, "Artist", id3.artist);
    add(tags, "Album", id3.album);
    add(tags, "Year", id3.year);
    add(tags, "Comment", id3.comment);
    if (id3.track_number > 0) add(tags, "Track", std::to_string(id3.track_number));
    if (id3.genre_number >= 0) add(tags, "Genre", id3.genre);
    for (const Tag& t : tags) items.push_back(Item{t.key, false});
  }
  // Where the stream data ends, as the decoder's bit-rate display measures it.
  if (have_id3) return id3.stream_length;
  TagInfo info;
  (void)read_ape(src, info);
  return info.stream_length;
}

}  // namespace varq::lib

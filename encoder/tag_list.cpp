/*
 * Keeps the list of tag items and turns it into the bytes of an APE tag. Values enter through
 * tag_add, which converts them to their stored form and then replaces or appends an item. For
 * output the list is sorted by value length, its size is summed, and the items are written between
 * two 32-byte frames. Both output functions therefore reorder the list, but only the one that
 * writes to a file empties it.
 */
#include "encoder/tag_list.h"

#include <algorithm>
#include <array>

#include "encoder/messages.h"

namespace varq::enc {

namespace {

// Control bytes other than tab and line ends mark data that no text encoding would hold.
bool looks_like_text(std::string_view b) {
  // The cast matters where char is signed: 0xE9 would be negative there and pass for a control
  // byte.
  return std::none_of(b.begin(), b.end(), [](char ch) {
    const auto c = uint8_t(ch);
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
  });
}

// Runs on the finished UTF-8, where the byte of ';' can't be part of a longer sequence: "Rock;Pop"
// becomes "Rock", a zero byte and "Pop".
std::string as_list(std::string out) {
  std::replace(out.begin(), out.end(), ';', '\0');
  return out;
}

std::string convert(std::string_view value, TagText text, uint32_t& flags) {
  switch (text) {
    case TagText::kLatin1:
      return latin1_to_utf8(value);
    case TagText::kLatin1List:
      return as_list(latin1_to_utf8(value));
    case TagText::kText:
      return text_to_utf8(value);
    case TagText::kTextList:
      return as_list(text_to_utf8(value));
    case TagText::kFile:
      if (is_utf16_text(value)) {
        // Once the value is re-encoded as text, the binary bit must go: flags 3 become 1. The
        // caller stores the changed flags with the item.
        flags &= ~2u;
        return utf16_to_utf8(value.substr(2));
      }
      if (!is_utf8_text(value) && looks_like_text(value)) {
        flags &= ~2u;
        return latin1_to_utf8(value);
      }
      return std::string(value);
    case TagText::kRaw:
      break;
  }
  return std::string(value);
}

// The pointer is good only until the list grows or is sorted.
TagItem* find(TagList& tags, std::string_view key) {
  for (TagItem& item : tags.items)
    if (item.key == key) return &item;
  return nullptr;
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The same 32 bytes serve as header and footer: 8 of name, four 32-bit numbers and 8 zero bytes.
// Only `flags` tells the two apart.
std::string tag_frame(int version, uint32_t size, uint32_t count, uint32_t flags) {
  std::string out = "APETAGEX";
  put32(out, static_cast<uint32_t>(version));
  put32(out, size);
  put32(out, count);
  put32(out, flags);
  out.append(8, '\0');
  return out;
}

}  // namespace

void tag_add(TagList& tags, std::string_view key, std::string_view value, TagText text,
             uint32_t flags) {
  // Must come before the flags are stored, since the conversion may change them.
  std::string converted = convert(value, text, flags);
  if (TagItem* item = find(tags, key)) {
    item->value = std::move(converted);
    item->flags = flags;
    return;
  }
  // Checked after the search, so a full list still takes a new value for a key it holds.
  if (tags.items.size() >= kMaxTagItems) return;
  tags.items.push_back(TagItem{std::string(key), std::move(converted), flags});
}

bool tag_exists(const TagList& tags, std::string_view key) {
  return std::any_of(tags.items.begin(), tags.items.end(),
                     [&](const TagItem& item) { return item.key == key; });
}

void tag_add_if_absent(TagList& tags, std::string_view key, std::string_view value,
                       uint32_t flags) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.remove_suffix(1);
  if (!value.empty() && !tag_exists(tags, key)) tag_add(tags, key, value, TagText::kLatin1, flags);
}

namespace {

uint64_t ape_tag_size(TagList& tags) {
  // Puts small items first; the stable sort keeps items of equal length in their earlier order.
  std::stable_sort(tags.items.begin(), tags.items.end(), [](const TagItem& a, const TagItem& b) {
    return a.value.size() < b.value.size();
  });
  // Counts one frame, the footer, plus 8 bytes, the key, a zero byte and the value for each item.
  // "Year" with "1999" is 8 + 4 + 1 + 4 = 17, so `size` is 49 while 81 bytes are written.
  uint64_t size = 32;
  for (const TagItem& item : tags.items) size += 8 + item.key.size() + 1 + item.value.size();
  return size;
}

std::string tag_bytes(const TagList& tags, uint64_t size, int version) {
  const auto count = static_cast<uint32_t>(tags.items.size());
  std::string bytes = tag_frame(version, static_cast<uint32_t>(size), count, 0xA0000000u);
  for (const TagItem& item : tags.items) {
    put32(bytes, static_cast<uint32_t>(item.value.size()));
    put32(bytes, item.flags);
    bytes += item.key;
    bytes.push_back('\0');
    bytes += item.value;
  }
  bytes += tag_frame(version, static_cast<uint32_t>(size), count, 0x80000000u);
  return bytes;
}

}  // namespace

std::string ape_tag_bytes(TagList& tags, int version) {
  if (tags.items.empty()) return {};
  const uint64_t size = ape_tag_size(tags);
  return tag_bytes(tags, size, version);
}

void write_ape_tag(TagList& tags, std::FILE* out, int version) {
  if (tags.items.empty()) return;
  const uint64_t size = ape_tag_size(tags);
  if (size > 8294) {
    say("\nTag is %.1f Kbyte long. This is longer than the maximum recommended 8 KByte.\n\a",
        static_cast<double>(size) / 1024);
  }
  const std::string bytes = tag_bytes(tags, size, version);
  // `size` leaves out the header, hence the 32 more. The flush brings out errors that buffering
  // would hide. After a failure the list is emptied all the same.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != size + 32 || std::fflush(out) != 0)
    say("\nError writing APE tag.\n");
  tags.items.clear();
}

}  // namespace varq::enc

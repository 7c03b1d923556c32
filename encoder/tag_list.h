#pragma once
// The APE tag items gathered during a run (imported tags, path names, options) and their writer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varq::enc {

inline constexpr size_t kMaxTagItems = 256;

enum class TagText {
  kLatin1,      // bytes are ISO 8859-1 characters, stored as UTF-8
  kLatin1List,  // as kLatin1, ";" separates values (stored as a zero byte)
  kFile,        // UTF-16 with a byte-order mark and Latin-1 text become UTF-8; else unchanged
  kRaw,         // unchanged
  kText,        // valid UTF-8 as it is, anything else taken as ISO 8859-1
  kTextList,    // as kText, ";" separates values (stored as a zero byte)
};

struct TagItem {
  std::string key;
  std::string value;
  uint32_t flags = 0;
};

struct TagList {
  std::vector<TagItem> items;  // insertion order; at most kMaxTagItems
};

// Replaces the value and flags of an item with the same key (case matters), else appends one.
// Items beyond kMaxTagItems are dropped.
void tag_add(TagList& tags, std::string_view key, std::string_view value, TagText text,
             uint32_t flags);
[[nodiscard]] bool tag_exists(const TagList& tags, std::string_view key);
// Without trailing blanks and zero bytes; only a non-empty value under a new key is added.
void tag_add_if_absent(TagList& tags, std::string_view key, std::string_view value, uint32_t flags);

// Writes the tag (version 1000 or 2000) at the output's position and empties the list.
void write_ape_tag(TagList& tags, std::FILE* out, int version);

// The tag's bytes as write_ape_tag writes them (items ordered by value length), without a
// message and without emptying the list; empty for no items.
[[nodiscard]] std::string ape_tag_bytes(TagList& tags, int version);

// Text conversions (exposed for the tests).
std::string latin1_to_utf8(std::string_view text);
[[nodiscard]] bool is_utf8_text(std::string_view bytes);  // well-formed, at most U+10FFFF
std::string text_to_utf8(std::string_view text);          // the conversion of kText
[[nodiscard]] bool is_utf16_text(std::string_view bytes);
std::string utf16_to_utf8(std::string_view bytes);  // bytes after the 0xFF 0xFE mark
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace varq::enc

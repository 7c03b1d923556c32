#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "format/tags.h"

namespace varq::lib {

struct Tag {
  std::string key;
  std::string value;                // every value, joined by "; "
  std::vector<std::string> values;  // each value of a multi-value item
};

// A binary item: cover art as "file name\0data" or as the image alone (name empty).
struct Picture {
  std::string key, name;
  std::vector<uint8_t> data;
};

// Every item of the tag in its order, text and binary.
struct Item {
  std::string key;
  bool binary = false;
};

[[nodiscard]] Picture picture_of(const TagItem& item);

// Whether every sequence is well-formed UTF-8 (shortest forms, no surrogates, up to U+10FFFF).
[[nodiscard]] bool is_utf8(const std::string& s);

// Fills the lists from the end of the input and returns the bytes before the tag that the
// decoder's bit-rate display counts (the size when there is none).
int64_t read_tags(const TagSource& src, int64_t size, std::vector<Tag>& tags,
                  std::vector<Picture>& pictures, std::vector<Item>& items);

}  // namespace varq::lib

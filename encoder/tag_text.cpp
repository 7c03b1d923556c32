/*
 * Converts Latin-1 and UTF-16 text to UTF-8, one code point at a time through append_utf8.
 * is_utf16_text decides beforehand whether bytes qualify, mark included, while utf16_to_utf8
 * expects the mark already removed.
 */
#include "encoder/tag_list.h"

namespace varq::enc {

namespace {

// Dropping 13 turns CR LF line ends into LF in every conversion.
bool dropped(uint32_t c) {
  return c == 13 || c == 0xFFFE || c == 0xFFFF;
}

uint16_t unit_at(std::string_view b, size_t i) {
  return static_cast<uint16_t>(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8);
}

bool is_high(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

void append_utf8(std::string& out, uint32_t c) {
  if (dropped(c) || c > 0x7FFFFFFF) return;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
  // Gives the lead byte extra + 1 high one bits. For 0xE9, extra is 1 and the mark 0xC0, so the
  // output is C3 A9.
  const uint32_t lead_mark = (0xFF00u >> (extra + 1)) & 0xFF;
  out.push_back(static_cast<char>(lead_mark | (c >> (6 * extra))));
  for (int i = extra - 1; i >= 0; --i)
    out.push_back(static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F)));
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) append_utf8(out, uint8_t(ch));
  return out;
}

bool is_utf16_text(std::string_view b) {
  if (b.size() <= 2 || b.size() % 2 != 0 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xFE)
    return false;
  for (size_t i = 2; i < b.size(); i += 2) {
    const uint16_t u = unit_at(b, i);
    if (u == 0xFFFE || u == 0xFFFF || is_low(u)) return false;
    if (is_high(u)) {
      // A high surrogate must be followed by a low one within the data.
      if (i + 2 >= b.size() || !is_low(unit_at(b, i + 2))) return false;
      i += 2;
    }
  }
  return true;
}

std::string utf16_to_utf8(std::string_view b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t c = unit_at(b, i);
    if (is_high(static_cast<uint16_t>(c)) && i + 3 < b.size()) {
      const uint16_t low = unit_at(b, i + 2);
      if (is_low(low)) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00u);
        i += 2;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace varq::enc

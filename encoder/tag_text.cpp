/*
 * Converts Latin-1 and UTF-16 text to UTF-8 and checks whether bytes are well-formed UTF-8 or
 * UTF-16. The conversions all write through append_utf8, so the characters it drops disappear
 * whatever the source encoding. One strict decoder serves both the UTF-8 check and the
 * re-encoding, which relies on the check having accepted the whole text first.
 */
#include "encoder/tag_list.h"

namespace varq::enc {

namespace {

// 13 is the carriage return, so "a\r\nb" is stored as "a\nb".
bool dropped(uint32_t c) {
  return c == 13 || c == 0xFFFE || c == 0xFFFF;
}

// Low byte first: 41 00 gives 0x0041. The caller must make sure that `i + 1` is inside the view.
uint16_t unit_at(std::string_view b, size_t i) {
  return static_cast<uint16_t>(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8);
}

bool is_high(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point of the well-formed sequence at `i` (advanced past it), or -1.
int32_t next_utf8(std::string_view b, size_t& i) {
  const uint8_t lead = uint8_t(b[i]);
  if (lead < 0x80) return b[i++];
  int extra = -1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
  if ((lead & 0xF0) == 0xE0) extra = 2;
  if (lead >= 0xF0 && lead <= 0xF4) extra = 3;
  // The lead byte counts among the remaining bytes, so there must be more than `extra` of them; a
  // sequence cut off at the end is refused.
  if (extra < 0 || b.size() - i <= size_t(extra)) return -1;
  // The mask leaves the lead's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. C3 A9
  // gives 3, then 3 << 6 | 0x29 = 0xE9.
  int32_t c = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const uint8_t cont = uint8_t(b[i + size_t(k)]);
    if ((cont & 0xC0) != 0x80) return -1;
    c = (c << 6) | (cont & 0x3F);
  }
  static constexpr int32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past Unicode's end: E0 80 80 decodes to 0, below
  // the 0x800 that three bytes need.
  if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += size_t(extra) + 1;
  return c;
}

}  // namespace

void append_utf8(std::string& out, uint32_t c) {
  if (dropped(c) || c > 0x7FFFFFFF) return;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
  // Gives the lead byte its length bits: 0xC0 for one further byte, 0xE0 for two. For 0xE9 the
  // lead is 0xC0 | 3 = C3, and the loop adds A9.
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

bool is_utf8_text(std::string_view b) {
  for (size_t i = 0; i < b.size();)
    if (next_utf8(b, i) < 0) return false;
  return true;
}

// Re-encoding a valid text keeps its bytes but drops what every conversion drops.
std::string text_to_utf8(std::string_view text) {
  // A single bad sequence makes the whole text Latin-1; the two readings are not mixed within one
  // value.
  if (!is_utf8_text(text)) return latin1_to_utf8(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_utf8(out, uint32_t(next_utf8(text, i)));
  return out;
}

bool is_utf16_text(std::string_view b) {
  if (b.size() <= 2 || b.size() % 2 != 0 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xFE)
    return false;
  for (size_t i = 2; i < b.size(); i += 2) {
    const uint16_t u = unit_at(b, i);
    // A low surrogate met here has no high one before it, because complete pairs are stepped over
    // below.
    if (u == 0xFFFE || u == 0xFFFF || is_low(u)) return false;
    if (is_high(u)) {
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
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00u);
        i += 2;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace varq::enc

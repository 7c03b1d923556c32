/*
 * Guesses tags by matching a path backwards against short pattern strings, one pattern character
 * at a time. match_path_patterns tries the patterns in order and the first match wins; step maps a
 * character to the helper that checks or takes the text in front of `pos` and moves `pos` towards
 * the start. A match need not reach the start of the path, so leading folders are ignored. Disc
 * and year are settled on the raw album text before the fields are decoded.
 */
#include "encoder/path_tags.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace varq::enc {

namespace {

// "/A/Tx" is not among them: a plain /home/user/song.wav would give the folder as its artist.
constexpr std::array<std::string_view, kPathPatterns> kPatterns = {
    "/A_Tx",       "/A/C/M-Tx", "/A/C/M. Tx",  "/A_C_0x",   "/C_n A_Tx",
    "/C_n A_C_Tx", "/A/C_n Tx", "/A/C N_n Tx", "/A_C_n Tx", "/C/n A_Tx",
    "/C/N_n A_Tx", "/A/C N_0x", "/A/C_0x"};

constexpr std::array<std::string_view, 6> kSkippedLevels = {"/vrq", "/mp3", "/pac",
                                                            "/ape", "/..",  "/."};

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Text in front of `end` is "[dd]" (any two digits when `zeros` is false, "00" otherwise).
bool track_mark(std::string_view p, size_t end, bool zeros) {
  if (end < 4) return false;
  const std::string_view m = p.substr(end - 4, 4);
  if (m[0] != '[' || m[3] != ']') return false;
  return zeros ? (m[1] == '0' && m[2] == '0') : (digit(m[1]) && digit(m[2]));
}

bool disc_mark(std::string_view p, size_t end) {
  if (end < 6) return false;
  const std::string_view m = p.substr(end - 6, 6);
  return m.substr(0, 4) == "(CD " && digit(m[4]) && m[5] == ')';
}

bool ends_with_at(std::string_view p, size_t end, std::string_view s) {
  return end >= s.size() && p.substr(end - s.size(), s.size()) == s;
}

// A field ends (going backwards) at a separator, " -- ", a disc mark, a track mark and blank,
// or the zero mark.
bool field_boundary(std::string_view p, size_t i) {
  // Position 0 counts as a boundary, which also stops the backward scan in take_field at the start
  // of the path.
  if (i == 0) return true;
  const char c = p[i - 1];
  return c == '/' || c == ':' || ends_with_at(p, i, " -- ") || disc_mark(p, i) ||
         (c == ' ' && track_mark(p, i - 1, false)) || track_mark(p, i, true);
}

// A file name that starts with a two-digit track number and " - " or ". " (01 - Title.flac).
bool leading_number(std::string_view p, size_t i) {
  for (std::string_view gap : {std::string_view(" - "), std::string_view(". ")}) {
    const size_t n = gap.size() + 3;
    if (i >= n && p[i - n] == '/' && digit(p[i - n + 1]) && digit(p[i - n + 2]) &&
        p.substr(i - gap.size(), gap.size()) == gap)
      return true;
  }
  return false;
}

// The title also ends at a leading track number, which the other fields keep.
bool take_field(std::string_view p, size_t& pos, std::string& field, bool title = false) {
  // Repeats because skipped levels can be stacked: with "/Live/mp3/." in front of `pos`, "/." goes
  // first, then "/mp3", and the field becomes "Live".
  for (bool moved = true; moved;) {
    moved = false;
    for (std::string_view level : kSkippedLevels)
      if (ends_with_at(p, pos, level)) {
        pos -= level.size();
        moved = true;
        break;
      }
  }
  size_t start = pos;
  while (!field_boundary(p, start) && !(title && leading_number(p, start))) --start;
  // An overlong field keeps its first kMaxPathField characters while `pos` still moves past all of
  // it; an empty field is accepted.
  field = std::string(p.substr(start, std::min(pos - start, kMaxPathField)));
  pos = start;
  return true;
}

bool take_extension(std::string_view p, size_t& pos, std::string& ext) {
  // The last dot of the file name decides and is kept: "a.b.wav" gives ".wav". A separator met
  // first means no extension, and the pattern fails.
  for (size_t i = pos; i > 0; --i) {
    const char c = p[i - 1];
    if (c == '/' || c == ':') return false;
    if (c == '.') {
      ext = std::string(p.substr(i - 1, std::min(pos - (i - 1), kMaxPathField)));
      pos = i - 1;
      return true;
    }
  }
  return false;
}

bool take_literal(std::string_view p, size_t& pos, std::string_view s) {
  if (!ends_with_at(p, pos, s)) return false;
  pos -= s.size();
  return true;
}

// Handles one pattern character: '_' stands for " -- ", '-' for " - ", 'n' for a track mark such
// as "[07]", '0' for "[00]", 'M' for two bare digits and 'N' for a disc mark such as "(CD 2)".
bool step(std::string_view p, size_t& pos, char c, PathNames& n) {
  switch (c) {
    case '/':
    case ' ':
    case '.':
      return take_literal(p, pos, std::string_view(&c, 1));
    case '-':
      return take_literal(p, pos, " - ");
    case '_':
      return take_literal(p, pos, " -- ");
    case 'n':
    case '0':
      if (!track_mark(p, pos, c == '0')) return false;
      n.track = std::string(p.substr(pos - 3, 2));
      pos -= 4;
      return true;
    case 'M':
      if (pos < 2 || !digit(p[pos - 1]) || !digit(p[pos - 2])) return false;
      n.track = std::string(p.substr(pos - 2, 2));
      pos -= 2;
      return true;
    case 'N':
      if (!disc_mark(p, pos)) return false;
      // The leading blank lets match_path_patterns append the disc directly: "Live" becomes "Live
      // (CD 2)".
      n.disc.assign(1, ' ');
      n.disc.append(p.substr(pos - 6, 6));
      pos -= 6;
      return true;
    case 'x':
      return take_extension(p, pos, n.extension);
    case 'A':
      return take_field(p, pos, n.artist);
    case 'C':
      return take_field(p, pos, n.album);
    case 'T':
      return take_field(p, pos, n.title, true);
  }
  return false;
}

bool match(std::string_view p, std::string_view pattern, PathNames& n) {
  // Clears what an earlier, failed pattern has already stored.
  n = PathNames{};
  size_t pos = p.size();
  // With "/A/C/M-Tx", the path "/Band/Live/01 - Song.flac" gives up ".flac", "Song", " - ", "01",
  // "Live" and "Band" in that order.
  for (size_t i = pattern.size(); i > 0; --i)
    if (!step(p, pos, pattern[i - 1], n)) return false;
  return true;
}

int hex_value(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" becomes '/' only here, after matching, so it cannot split a field. Hex digits must be
// upper case; a '%' without two of them is kept.
std::string decode_field(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// " (dddd)" at the album's end with a year of 1900..2049 moves into `year`.
void split_year(PathNames& n) {
  const std::string& a = n.album;
  if (a.size() < 7) return;
  const std::string tail = a.substr(a.size() - 7);
  if (tail[0] != ' ' || tail[1] != '(' || tail[6] != ')') return;
  const std::string digits = tail.substr(2, 4);
  // A disc suffix such as " (CD 2)" also passes the bracket test above, but "CD 2" converts to 0
  // and fails the range test.
  const long y = std::strtol(digits.c_str(), nullptr, 10);
  if (y < 1900 || y > 2049) return;
  n.year = digits;
  n.album.resize(a.size() - 7);
}

}  // namespace

int match_path_patterns(std::string_view path, PathNames& names) {
  for (int i = 0; i < kPathPatterns; ++i) {
    if (!match(path, kPatterns[i], names)) continue;
    names.album += names.disc;
    split_year(names);
    for (std::string* f :
         {&names.artist, &names.album, &names.title, &names.track, &names.extension})
      *f = decode_field(*f);
    return i;
  }
  names = PathNames{};
  return -1;
}

}  // namespace varq::enc

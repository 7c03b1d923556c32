/*
 * Fills a TagList from an input file, going from FLAC metadata through an APE tag and an ID3v1 tag
 * to names taken from the path. Each source leaves keys that are already present alone, so the
 * order of the calls in collect_input_tags decides which source wins. The tag readers share one
 * open handle and seek before each read, so none depends on where the previous one stopped. Sizes
 * found in an APE tag are checked before memory is taken or items are cut out of it.
 */
#include "encoder/tag_import.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

#include "encoder/messages.h"
#include "encoder/path_tags.h"
#include "format/tags.h"

namespace varq::enc {

namespace {

// Bytes of an imported APE item area: that of the readers, so that cover art comes along.
inline constexpr uint32_t kMaxImportedItems = uint32_t(kApeItemsMax);

// Closes the handle at the end of the scope. fclose must not get a null pointer, so only a
// successfully opened file may be put in here.
struct File {
  std::FILE* f;
  ~File() { std::fclose(f); }
};

// Builds the value byte by byte, so neither the host's byte order nor alignment matters: D0 07 00
// 00 gives 0x07D0 = 2000.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads exactly `n` bytes starting `from_end` bytes before the end. A file shorter than that makes
// the seek fail, so short files simply count as having no tag.
bool read_tail(std::FILE* f, long from_end, uint8_t* out, size_t n) {
  return std::fseek(f, -from_end, SEEK_END) == 0 && std::fread(out, 1, n, f) == n;
}

// Walks the items; an item running past the area ends the walk (what came before is kept).
void import_ape_items(TagList& tags, std::string_view area, uint32_t count, bool old_version) {
  size_t at = 0;
  // An item needs 8 bytes of length and flags and at least the zero byte that ends its key. The
  // area bounds the walk too, so an inflated `count` does no harm.
  for (uint32_t i = 0; i < count && at + 8 < area.size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(area.data() + at);
    const uint32_t length = le32(p);
    const uint32_t flags = le32(p + 4);
    const size_t key_start = at + 8;
    const size_t key_end = area.find('\0', key_start);
    // The length is compared with what is left after the key's zero byte. Adding it to a position
    // instead could wrap where size_t has 32 bits.
    if (key_end == std::string_view::npos || length > area.size() - key_end - 1) return;
    const std::string_view key = area.substr(key_start, key_end - key_start);
    std::string_view value = area.substr(key_end + 1, length);
    // Moves on before the duplicate check, because the `continue` below would otherwise read the
    // same item again.
    at = key_end + 1 + length;
    if (tag_exists(tags, key)) continue;
    if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    // Version 1000 values are taken as Latin-1 and converted; version 2000 values are copied as
    // they are.
    tag_add(tags, key, value, old_version ? TagText::kLatin1 : TagText::kRaw, flags);
  }
}

// The tag ends the file, or stands in front of an ID3v1 tag (`behind` = 128).
bool import_ape(TagList& tags, std::FILE* f, long behind) {
  uint8_t footer[32];
  if (!read_tail(f, 32 + behind, footer, 32) || std::memcmp(footer, "APETAGEX", 8) != 0)
    return false;
  const uint32_t version = le32(footer + 8);
  const uint32_t size = le32(footer + 12);
  // `size` covers the items and the footer but no header: 132 means 100 bytes of items. Testing
  // `size <= 32` first keeps `size - 32` from wrapping, and the upper limit holds before the area
  // is allocated.
  if ((version != 1000 && version != 2000) || size <= 32 || size - 32 > kMaxImportedItems)
    return false;
  std::string area(size - 32, '\0');
  if (!read_tail(f, static_cast<long>(size) + behind, reinterpret_cast<uint8_t*>(area.data()),
                 area.size()))
    return false;
  import_ape_items(tags, area, le32(footer + 16), version == 1000);
  return true;
}

// Either the marker at the start or the extension is enough, so a ".flac" file that begins with
// other data still goes to libFLAC.
bool is_flac(std::FILE* f, const char* name) {
  uint8_t magic[4] = {};
  const bool read = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(magic, 1, 4, f) == 4;
  const char* dot = std::strrchr(name, '.');
  const bool named =
      dot != nullptr && (strcasecmp(dot, ".flac") == 0 || strcasecmp(dot, ".fla") == 0);
  return (read && std::memcmp(magic, "fLaC", 4) == 0) || named;
}

// A view into the caller's buffer, without a copy. The fields have a fixed width and may lack a
// closing zero byte; tag_add_if_absent trims the padding.
std::string_view field(const uint8_t* tag, size_t from, size_t length) {
  return {reinterpret_cast<const char*>(tag) + from, length};
}

void import_id3v1(TagList& tags, std::FILE* f) {
  uint8_t t[128];
  if (!read_tail(f, 128, t, 128) || std::memcmp(t, "TAG", 3) != 0) return;
  // A tag whose text fields all start with a zero byte counts as empty. Leaving here also keeps
  // its genre byte, which may be 0 and so a valid index, from becoming an item.
  if (t[3] == 0 && t[33] == 0 && t[63] == 0 && t[93] == 0 && t[97] == 0) return;
  // A zero at 125 followed by a non-zero byte means that byte 126 is a track number, so the
  // comment is only 28 bytes long.
  const bool v11 = t[125] == 0 && t[126] != 0;
  tag_add_if_absent(tags, "Title", field(t, 3, 30), 0);
  tag_add_if_absent(tags, "Artist", field(t, 33, 30), 0);
  tag_add_if_absent(tags, "Album", field(t, 63, 30), 0);
  tag_add_if_absent(tags, "Year", field(t, 93, 4), 0);
  tag_add_if_absent(tags, "Comment", field(t, 97, v11 ? 28 : 30), 0);
  if (t[127] <= 147 && !tag_exists(tags, "Genre"))
    tag_add(tags, "Genre", genre_name(t[127]), TagText::kRaw, 0);
  if (v11 && !tag_exists(tags, "Track"))
    tag_add(tags, "Track", std::to_string(unsigned(t[126])), TagText::kRaw, 0);
}

void show_path_names(const PathNames& n) {
  say("\n");
  say("Artist = '%s'\n", n.artist.c_str());
  say("CD     = '%s'\n", n.album.c_str());
  say("Title  = '%s'\n", n.title.c_str());
  say("No#    = '%s'\n", n.track.c_str());
  say("Extent = '%s'\n", n.extension.c_str());
  say("Year   = '%s'\n", n.year.empty() ? "????" : n.year.c_str());
}

}  // namespace

// The name is joined as it stands, without resolving ".." or links: "in/a.wav" in "/music" gives
// "/music/in/a.wav". If the current directory can't be had, for example because it exceeds the
// buffer, the relative name comes back.
std::string full_input_path(const char* name) {
  if (name[0] == '/') return name;
  std::array<char, 4096> cwd{};
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return name;
  return std::string(cwd.data()) + "/" + name;
}

void import_path_names(TagList& tags, const std::string& path, bool quiet) {
  PathNames n;
  if (match_path_patterns(path, n) < 0) return;
  // Tags come in before the options are applied, so --silent is not in force yet.
  if (!quiet) show_path_names(n);
  const std::pair<const char*, const std::string*> fields[] = {{"Artist", &n.artist},
                                                               {"Album", &n.album},
                                                               {"Title", &n.title},
                                                               {"Track", &n.track},
                                                               {"Year", &n.year}};
  for (const auto& [key, value] : fields)
    if (!value->empty() && !tag_exists(tags, key)) tag_add(tags, key, *value, TagText::kText, 0);
}

void collect_input_tags(TagList& tags, const char* name, bool quiet) {
  if (std::strncmp(name, "/dev/", 5) == 0) return;
  std::FILE* f = std::strcmp(name, "-") == 0 ? nullptr : std::fopen(name, "rb");
  if (f == nullptr) return;
  {
    // The input's own tags, the richest first; a key found earlier is kept.
    File file{f};
    if (is_flac(f, name)) import_flac_metadata(tags, name);
    // The place in front of an ID3v1 tag is tried only when no usable APE tag ends the file, so at
    // most one APE tag is imported.
    if (!import_ape(tags, f, 0)) import_ape(tags, f, 128);
    import_id3v1(tags, f);
  }
  // Runs last, so names guessed from the path fill only the keys that the file's own tags left
  // open.
  import_path_names(tags, full_input_path(name), quiet);
}

}  // namespace varq::enc

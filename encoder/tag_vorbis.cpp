// FLAC inputs' Vorbis comments and pictures as APE items.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "encoder/tag_import.h"

namespace varq::enc {

namespace {

// A pair of a name to look for, compared without regard to case, and its replacement.
// picture_extension uses it for MIME types as well.
struct KeyMap {
  const char* vorbis;
  const char* ape;
};

// Track and disc numbers are joined with their totals apart from this table.
constexpr KeyMap kKeys[] = {
    {"TITLE", "Title"},
    {"VERSION", "Subtitle"},
    {"SUBTITLE", "Subtitle"},
    {"ARTIST", "Artist"},
    {"ALBUM", "Album"},
    {"ALBUMARTIST", "Album Artist"},
    {"ALBUM ARTIST", "Album Artist"},
    {"DATE", "Year"},
    {"YEAR", "Year"},
    {"GENRE", "Genre"},
    {"COMPOSER", "Composer"},
    {"CONDUCTOR", "Conductor"},
    {"COMMENT", "Comment"},
    {"DESCRIPTION", "Comment"},
    {"COPYRIGHT", "Copyright"},
    {"ISRC", "ISRC"},
    {"PUBLISHER", "Publisher"},
    {"ORGANIZATION", "Publisher"},
    {"LABEL", "Publisher"},
    {"LANGUAGE", "Language"},
    {"LYRICS", "Lyrics"},
    {"CATALOGNUMBER", "Catalog"},
    {"BARCODE", "EAN/UPC"},
    {"EAN/UPC", "EAN/UPC"},
    {"LOCATION", "Record Location"},
    {"MEDIA", "Media"},
};

// The APE names of the picture types 0..20.
constexpr std::array<const char*, 21> kPictureKeys = {
    "Cover Art (Other)",
    "Cover Art (Icon)",
    "Cover Art (Other Icon)",
    "Cover Art (Front)",
    "Cover Art (Back)",
    "Cover Art (Leaflet)",
    "Cover Art (Media)",
    "Cover Art (Lead Artist)",
    "Cover Art (Artist)",
    "Cover Art (Conductor)",
    "Cover Art (Band)",
    "Cover Art (Composer)",
    "Cover Art (Lyricist)",
    "Cover Art (Recording Location)",
    "Cover Art (During Recording)",
    "Cover Art (During Performance)",
    "Cover Art (Video Capture)",
    "Cover Art (Fish)",
    "Cover Art (Illustration)",
    "Cover Art (Band Logotype)",
    "Cover Art (Publisher Logotype)",
};

// The sizes are compared first, so a mere prefix doesn't match and strncasecmp stays inside the
// view, which need not end in a zero byte.
bool same_name(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// APE keys are 2 to 255 printable characters and not the names of other tag formats.
bool usable_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 255) return false;
  // Bytes from 0x80 up fail whether char is signed (they are negative) or not (they exceed 0x7E),
  // so a name with non-ASCII letters is refused.
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return false;
  for (const char* reserved : {"ID3", "TAG", "OggS", "MP+"})
    if (same_name(key, reserved)) return false;
  return true;
}

// Mapped names lose their spelling, so "artist" and "ARTIST" both give "Artist". Other names keep
// theirs, and as keys are compared with case, "Mood" and "MOOD" stay two items.
std::string ape_key(std::string_view name) {
  for (const KeyMap& k : kKeys)
    if (same_name(name, k.vorbis)) return k.ape;
  return std::string(name);
}

// The values of every field named one of `names`, in their order, zero-separated.
std::string values_of(const std::vector<VorbisField>& fields,
                      std::initializer_list<const char*> names) {
  // The outer loop runs over the fields, so the values follow the order in the file, not that of
  // `names`.
  std::string out;
  for (const VorbisField& f : fields)
    for (const char* n : names)
      if (same_name(f.name, n)) {
        if (!out.empty()) out.push_back('\0');
        out += f.value;
      }
  return out;
}

// "n/total" from a number field and its totals, unless the number carries its total already.
void add_numbered(TagList& tags, const std::vector<VorbisField>& fields, const char* key,
                  const char* number, std::initializer_list<const char*> totals) {
  std::string value = values_of(fields, {number});
  // Without a number nothing is added, even if a total is there.
  if (value.empty() || tag_exists(tags, key)) return;
  // Only the first of several values counts; without a zero byte find returns npos and substr
  // keeps the whole text. "3" with the total "12" becomes "3/12", while "3/12" stays as it is.
  value = value.substr(0, value.find('\0'));
  std::string total = values_of(fields, totals);
  total = total.substr(0, total.find('\0'));
  if (!total.empty() && value.find('/') == std::string::npos) value += "/" + total;
  tag_add(tags, key, value, TagText::kText, 0);
}

// Names the fields that add_numbered deals with. The general loop must pass over them, or
// "TRACKTOTAL" would turn up again as an item of its own.
bool numbering_field(std::string_view name) {
  for (const char* n :
       {"TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS", "DISCNUMBER", "DISCTOTAL", "TOTALDISCS"})
    if (same_name(name, n)) return true;
  return false;
}

// Supplies the ending of the made-up file name in a picture item: "image/png" gives "cover.png",
// an unknown type "cover.bin".
const char* picture_extension(std::string_view mime) {
  constexpr KeyMap kTypes[] = {{"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/png", "png"},
                               {"image/gif", "gif"},  {"image/bmp", "bmp"}, {"image/webp", "webp"}};
  for (const KeyMap& t : kTypes)
    if (same_name(mime, t.vorbis)) return t.ape;
  return "bin";
}

}  // namespace

void import_vorbis_comments(TagList& tags, const std::vector<VorbisField>& fields) {
  add_numbered(tags, fields, "Track", "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"});
  add_numbered(tags, fields, "Disc", "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"});
  for (const VorbisField& f : fields) {
    const std::string key = ape_key(f.name);
    // tag_exists does two jobs here: it keeps keys from earlier sources, and it skips later fields
    // whose values were already joined. With ARTIST=A and ARTIST=B the first field stores both
    // values, and the second finds "Artist" present.
    if (numbering_field(f.name) || !usable_key(key) || tag_exists(tags, key)) continue;
    // Every field that maps to this key, joined in one item.
    std::string value;
    // Compares the mapped keys rather than the field names, so DATE and YEAR meet in one "Year"
    // item.
    for (const VorbisField& g : fields)
      if (ape_key(g.name) == key) {
        if (!value.empty()) value.push_back('\0');
        value += g.value;
      }
    if (!value.empty()) tag_add(tags, key, value, TagText::kText, 0);
  }
}

void import_picture(TagList& tags, uint32_t type, std::string_view mime, std::string_view data) {
  // The MIME type "-->" means that the data is a link to a picture and not the picture itself.
  if (data.empty() || data.size() > kMaxPictureBytes || mime == "-->") return;
  size_t pictures = 0;
  // Sums the binary items already in the list, whichever source they came from, so the limit holds
  // across calls. With 5 MiB present, a picture of 4 MiB would make 9 and is passed over, while
  // one of 2 MiB still fits.
  for (const TagItem& i : tags.items)
    if ((i.flags & kBinaryItem) != 0) pictures += i.value.size();
  if (pictures + data.size() > kMaxImportedPictureBytes) return;
  // A type past the table, 21 or more, falls back to entry 0. Such pictures share the key "Cover
  // Art (Other)" with type 0, and only the first of them is kept.
  const char* key = kPictureKeys[type < kPictureKeys.size() ? type : 0];
  if (tag_exists(tags, key)) return;
  std::string value = std::string("cover.") + picture_extension(mime);
  value.push_back('\0');
  value += data;
  // Raw, because a text conversion would alter the picture's bytes; the binary flag also makes
  // this item count towards the sum above on the next call.
  tag_add(tags, key, value, TagText::kRaw, kBinaryItem);
}

}  // namespace varq::enc

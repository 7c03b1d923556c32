#include "gain-scanner/gain_tag.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "encoder/tag_list.h"
#include "format/tags.h"
#include "gain-scanner/file_tail.h"

namespace varq::gain {
namespace {

constexpr int kNewTagVersion = 2000;
constexpr uint32_t kHasHeader = 0x80000000u;
constexpr int64_t kId3v1Bytes = 128;
constexpr size_t kApeFrameBytes = 32;
constexpr double kFullScale = 32767.0;

constexpr std::array<const char*, 4> kGainKeys = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                                  "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"};

uint32_t le32(const uint8_t* p) {
  return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where the APE tag lies: [start, end) with its header, the bytes behind it (an ID3v1 tag) kept.
// Without a tag both are the file size, so that a new one is appended and no byte of the stream
// is taken for a tag.
struct TagPlace {
  int64_t start = 0;
  int64_t end = 0;
  int version = kNewTagVersion;
  std::vector<varq::TagItem> items;
  bool damaged = false;
};

bool footer_at(const TagSource& src, int64_t end, std::array<uint8_t, kApeFrameBytes>& footer) {
  return end >= int64_t(kApeFrameBytes) && src.read_at(end - 32, footer.data(), footer.size()) &&
         std::memcmp(footer.data(), "APETAGEX", 8) == 0;
}

bool has_id3v1(const TagSource& src, int64_t size) {
  uint8_t mark[3] = {};
  return size >= kId3v1Bytes && src.read_at(size - kId3v1Bytes, mark, 3) &&
         std::memcmp(mark, "TAG", 3) == 0;
}

// A new tag goes behind an ID3v1 tag, as nothing tells for sure that those 128 bytes are no
// stream data; readers then find the APE tag first, so it takes over the ID3v1 fields.
void take_id3v1_fields(const TagSource& src, TagPlace& place) {
  TagInfo id3;
  if (!read_id3v1(src, id3)) return;
  const std::pair<const char*, std::string> fields[] = {
      {"Title", id3.title},     {"Artist", id3.artist},
      {"Album", id3.album},     {"Year", id3.year},
      {"Comment", id3.comment}, {"Genre", id3.genre_number >= 0 ? id3.genre : std::string()},
  };
  for (const auto& [key, value] : fields)
    if (!value.empty()) place.items.push_back({key, enc::latin1_to_utf8(value), 0});
  if (id3.track_number > 0) place.items.push_back({"Track", std::to_string(id3.track_number), 0});
}

TagPlace find_tag(const TagSource& src, int64_t size) {
  TagPlace place;
  place.start = place.end = size;
  std::array<uint8_t, kApeFrameBytes> footer{};
  int64_t end = size;
  if (!footer_at(src, end, footer)) {
    end = size - kId3v1Bytes;
    if (!has_id3v1(src, size) || !footer_at(src, end, footer)) {
      take_id3v1_fields(src, place);
      return place;
    }
  }
  int64_t items_start = 0;
  if (!read_ape_items(src, end, place.items, items_start)) {
    place.damaged = true;
    return place;
  }
  place.damaged = place.items.size() != le32(&footer[16]);
  place.version = int(le32(&footer[8]));
  place.start = items_start;
  place.end = end;
  std::array<uint8_t, kApeFrameBytes> header{};
  if ((le32(&footer[20]) & kHasHeader) && footer_at(src, items_start, header))
    place.start = items_start - int64_t(kApeFrameBytes);
  return place;
}

bool is_gain_key(const std::string& key) {
  for (const char* k : kGainKeys)
    if (strcasecmp(key.c_str(), k) == 0) return true;
  return false;
}

std::string tag_with_gains(const TagPlace& place, const StoredValues& v) {
  enc::TagList list;
  for (const varq::TagItem& item : place.items)
    if (!is_gain_key(item.key)) list.items.push_back({item.key, item.value, item.flags});
  const std::string values[] = {gain_item_text(v.titleGain), peak_item_text(v.titlePeak),
                                gain_item_text(v.albumGain), peak_item_text(v.albumPeak)};
  // Past the encoder's item limit as well: these four are what the tag is rewritten for.
  for (size_t i = 0; i < kGainKeys.size(); ++i) list.items.push_back({kGainKeys[i], values[i], 0});
  return enc::ape_tag_bytes(list, place.version);
}

bool read_range(int fd, int64_t from, int64_t to, std::string& out) {
  out.resize(size_t(to - from));
  return TagSource(fd).read_at(from, reinterpret_cast<uint8_t*>(out.data()), out.size());
}

// A link is followed, so that the file it names gets the tag and the link stays a link.
std::string real_path(const char* name) {
  char resolved[PATH_MAX];
  return ::realpath(name, resolved) != nullptr ? std::string(resolved) : std::string(name);
}

TagUpdate update_open_file(const std::string& path, int fd, const char* name,
                           const StoredValues& v) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    console_message("Can't write the tag of '%s'\n", name);
    return TagUpdate::failed;
  }
  const TagSource src(fd);
  const TagPlace place = find_tag(src, int64_t(st.st_size));
  if (place.damaged) {
    console_message("The APE tag of '%s' is damaged; its replay-gain items are not written\n",
                    name);
    return TagUpdate::failed;
  }
  std::string old_tag, behind;
  if (!read_range(fd, place.start, place.end, old_tag) ||
      !read_range(fd, place.end, int64_t(st.st_size), behind)) {
    console_message("Can't read the tag of '%s'\n", name);
    return TagUpdate::failed;
  }
  std::string tag = tag_with_gains(place, v);
  if (tag == old_tag) return TagUpdate::unchanged;
  if (!replace_file_tail(path, fd, st, place.start, tag + behind)) return TagUpdate::failed;
  return TagUpdate::written;
}

}  // namespace

std::string gain_item_text(int16_t hundredths) {
  char text[24];
  std::snprintf(text, sizeof text, "%+.2f dB", hundredths / 100.0);
  return text;
}

std::string peak_item_text(uint16_t peak) {
  char text[24];
  std::snprintf(text, sizeof text, "%.6f", peak / kFullScale);
  return text;
}

TagUpdate update_gain_items(const char* name, const StoredValues& stored) {
  const std::string path = real_path(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    console_message("Can't write the tag of '%s'\n", name);
    return TagUpdate::failed;
  }
  TagUpdate result = update_open_file(path, fd, name, stored);
  ::close(fd);
  return result;
}

}  // namespace varq::gain

namespace varq::gain {

bool patch_header_and_tag(const ScanRecord& record, unsigned mask, StoredValues& after) {
  // An interrupt between the two would leave the tag behind the header.
  TerminationHeld held;
  if (patch_header(record, mask) != PatchStatus::Ok) return false;
  std::optional<StoredValues> stored = read_stored_values(record.name);
  if (!stored) return false;
  after = *stored;
  return update_gain_items(record.name, after) != TagUpdate::failed;
}

}  // namespace varq::gain

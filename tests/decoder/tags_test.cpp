/*
 * Builds ID3v1 and APE tags byte by byte, appends them to a dummy stream and checks what the tag
 * readers extract. The builders return raw tag bytes, file_with puts them behind filler, and
 * read_any runs the readers on the result in memory. The checks cover the text fields and
 * stream_length, which must leave out an accepted tag but include a rejected one.
 */
#include "format/tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace varq {
namespace {

// Lays out the fixed 128-byte block: text longer than its field is cut, shorter text is padded
// with zeros. Bytes 125 and 126 are set last because the 30-byte comment field covers them; a zero
// at 125 marks byte 126 as a track number.
std::vector<uint8_t> id3v1(const char* title, const char* artist, const char* album,
                           const char* year, const char* comment, int b125, int b126, int genre) {
  std::vector<uint8_t> t(128, 0);
  std::memcpy(t.data(), "TAG", 3);
  auto put = [&](int at, const char* s, std::size_t n) {
    std::memcpy(&t[at], s, std::min(n, std::strlen(s)));
  };
  put(3, title, 30);
  put(33, artist, 30);
  put(63, album, 30);
  put(93, year, 4);
  put(97, comment, 30);
  t[125] = static_cast<uint8_t>(b125);
  t[126] = static_cast<uint8_t>(b126);
  t[127] = static_cast<uint8_t>(genre);
  return t;
}

void le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Writes the items and then a 32-byte footer, with no header in front. The size field covers both:
// Title = Ape takes 8 + 6 + 3 bytes, so the footer says 49.
std::vector<uint8_t> ape(const std::vector<std::pair<std::string, std::string>>& items,
                         uint32_t version = 2000) {
  std::vector<uint8_t> body;
  for (const auto& [key, value] : items) {
    le32(body, static_cast<uint32_t>(value.size()));
    le32(body, 0);
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  std::vector<uint8_t> footer = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  le32(footer, version);
  le32(footer, static_cast<uint32_t>(body.size() + 32));
  le32(footer, static_cast<uint32_t>(items.size()));
  footer.resize(32, 0);
  body.insert(body.end(), footer.begin(), footer.end());
  return body;
}

std::vector<uint8_t> file_with(std::size_t stream_bytes,
                               std::initializer_list<std::vector<uint8_t>> tags) {
  std::vector<uint8_t> f(stream_bytes, 0x55);
  for (const auto& t : tags) f.insert(f.end(), t.begin(), t.end());
  return f;
}

// The APE reader runs only if ID3v1 fails, so a file with both tags reports the ID3v1 fields, and
// its stream length still includes the APE tag.
bool read_any(const std::vector<uint8_t>& file, TagInfo& info) {
  const TagSource src{std::span<const uint8_t>(file)};
  return read_id3v1(src, info) || read_ape(src, info);
}

TEST(Tags, Id3v1FieldsTrackAndGenre) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* display;
    int64_t stream_length;
  };
  // Genre numbers 200 and 255 have no name, so at most the year is shown. A zero track number
  // appears as [00] behind 1000 stream bytes but is dropped behind 66000.
  const Case cases[] = {
      {"full tag", file_with(1000, {id3v1("Song  ", "Band", "Record", "2003", "nice", 0, 7, 17)}),
       "\n         Band: Record    (Rock, 2003)\n    [07] Song  (nice)\n", 1000},
      {"unknown genre shows the year alone",
       file_with(1000, {id3v1("T", "A", "B", "2003", "", 0, 3, 255)}),
       "\n         A: B    (2003)\n    [03] T\n", 1000},
      {"neither genre nor year", file_with(1000, {id3v1("T", "A", "B", "", "", 1, 0, 200)}),
       "\n         A: B  \n         T\n", 1000},
      {"zero track on a short stream", file_with(1000, {id3v1("T", "A", "B", "", "", 0, 0, 200)}),
       "\n         A: B  \n    [00] T\n", 1000},
      {"zero track on a long stream", file_with(66000, {id3v1("T", "A", "B", "", "", 0, 0, 200)}),
       "\n         A: B  \n         T\n", 66000},
      {"both tags: ID3v1 wins",
       file_with(500, {ape({{"Title", "Ape"}}), id3v1("Id3", "A", "B", "", "", 1, 1, 0)}),
       "\n         A: B    (Blues)\n         Id3\n", 500 + 32 + 8 + 6 + 3},
      {"APE tag with track",
       file_with(700, {ape({{"Artist", "X"}, {"Track", "7"}, {"Title", "Y"}})}),
       "\n         X:   \n    [07] Y\n", 700},
      {"APE keys are case-sensitive",
       file_with(700, {ape({{"title", "no"}, {"Genre", "Jazz"}}, 1000)}),
       "\n         :     (Jazz)\n         \n", 700},
  };
  for (const Case& c : cases) {
    TagInfo info;
    ASSERT_TRUE(read_any(c.file, info)) << c.what;
    EXPECT_EQ(tag_display_text(info), c.display) << c.what;
    EXPECT_EQ(info.stream_length, c.stream_length) << c.what;
  }
}

TEST(Tags, NoTagGivesTheFileLength) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int64_t stream_length;
  };
  std::vector<uint8_t> bad_version = ape({{"Title", "x"}}, 3000);
  std::vector<uint8_t> bad_size = ape({{"Title", "x"}});
  // Byte 12 of the footer is the low byte of its size field. The tag is 47 bytes long, so this
  // single write makes the size exactly 32, the footer alone.
  bad_size[bad_size.size() - 32 + 12] = 32;
  // The empty ID3v1 block has track 9 and genre 3, yet without text it does not count as a tag.
  const Case cases[] = {
      {"no tag", file_with(5000, {}), 5000},
      {"empty ID3v1 fields", file_with(5000, {id3v1("", "", "", "", "", 0, 9, 3)}), 5000 + 128},
      {"APE version 3000", file_with(5000, {bad_version}), 5000 + int64_t(bad_version.size())},
      {"APE size of 32", file_with(5000, {bad_size}), 5000 + int64_t(bad_size.size())},
      {"tiny file", file_with(10, {}), 10},
  };
  for (const Case& c : cases) {
    TagInfo info;
    EXPECT_FALSE(read_any(c.file, info)) << c.what;
    EXPECT_EQ(info.stream_length, c.stream_length) << c.what;
  }
}

TEST(Tags, OversizedApeItemsStayInsideTheirLimits) {
  // The title is cut to kTitleMax, but the walk must still step over its full 1000 bytes to find
  // Comment.
  const std::string long_title(1000, 't');
  const std::string big(9000, 'x');
  const auto file =
      file_with(100, {ape({{"Title", long_title}, {"Comment", "short"}, {"Album", big}})});
  TagInfo info;
  ASSERT_TRUE(read_any(file, info));
  EXPECT_EQ(info.title, std::string(kTitleMax, 't'));
  EXPECT_EQ(info.comment, "short");
  EXPECT_TRUE(info.album.empty());  // lies beyond the item buffer
  EXPECT_EQ(info.stream_length, 100);

  // An item length pointing far past the buffer ends the walk instead of reading past it.
  auto lying = file_with(100, {ape({{"Title", "abc"}})});
  // The item starts right after the 100 stream bytes, so its length, stored low byte first,
  // changes from 3 to 0x7F0000FF.
  lying[100] = 0xFF;
  lying[103] = 0x7F;
  TagInfo info2;
  EXPECT_TRUE(read_any(lying, info2));
  EXPECT_TRUE(info2.title.empty());
}

// Number 147 is the last with a name; outside the table the result is a null pointer. The reverse
// lookup needs the exact case and gives -1 when nothing matches.
TEST(Tags, GenreTable) {
  EXPECT_STREQ(genre_name(0), "Blues");
  EXPECT_STREQ(genre_name(79), "Hard Rock");
  EXPECT_STREQ(genre_name(80), "Folk");
  EXPECT_STREQ(genre_name(147), "SynthPop");
  const std::string g133 = genre_name(133);
  EXPECT_EQ(g133.size(), 9u);
  EXPECT_EQ(g133[5], 'P');
  EXPECT_EQ(genre_name(148), nullptr);
  EXPECT_EQ(genre_name(-1), nullptr);
  EXPECT_EQ(genre_number("Drum & Bass"), 127);
  EXPECT_EQ(genre_number("drum & bass"), -1);
}

}  // namespace
}  // namespace varq

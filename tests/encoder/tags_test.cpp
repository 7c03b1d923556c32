/*
 * Tests the tag handling of the encoder, from raw text to the finished APE tag. Text is first
 * converted to UTF-8, then kept as key and value items in a TagList, which write_ape_tag turns
 * into bytes. Other tests fill such a list from a file path, from tags at the end of an input
 * file, or from Vorbis comments and pictures. The import tests reuse the writer: written_tag
 * produces a real tag, and import_from puts it into a file and reads it back. Across these sources
 * a key that is already set keeps its value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/path_tags.h"
#include "encoder/tag_import.h"
#include "encoder/tag_list.h"
#include "support/test_support.h"

namespace varq::enc {
namespace {

// Tests of this file may run at the same time; each gets its own folder.
const char* current_test() {
  // current_test_info() is null while no test is running, so the helpers that build folder names
  // from this have to be called from inside a test body.
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Builds strings that may hold zero bytes, where a plain literal would be cut at the first one.
// Taking int lets values above 0x7F stand in the braces without a narrowing error.
std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TagText, ConversionsToUtf8) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(latin1_to_utf8("a\rb"), "ab");
  std::string wide;
  // The code points sit on the edges where the encoded length changes: 0x7F takes one byte, 0x80
  // and 0x7FF two, 0x800 three, 0x10000 four. append_utf8 does not stop at U+10FFFF; 0x7FFFFFFF
  // comes out in the old six-byte form.
  for (uint32_t c : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0x10000u, 0x10FFFFu, 0x7FFFFFFFu})
    append_utf8(wide, c);
  EXPECT_EQ(wide,
            bytes_of({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBD, 0xF0, 0x90,
                      0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF, 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
  std::string dropped;
  for (uint32_t c : {13u, 0xFFFEu, 0xFFFFu}) append_utf8(dropped, c);
  EXPECT_EQ(dropped, "");
}

TEST(TagText, Utf16Detection) {
  struct Case {
    std::string bytes;
    bool utf16;
  };
  const Case cases[] = {
      {bytes_of({0xFF, 0xFE, 'A', 0}), true},
      {bytes_of({0xFF, 0xFE}), false},                         // nothing behind the mark
      {bytes_of({0xFF, 0xFE, 'A'}), false},                    // odd length
      {bytes_of({0xFE, 0xFF, 0, 'A'}), false},                 // big-endian mark
      {bytes_of({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), true},  // surrogate pair
      {bytes_of({0xFF, 0xFE, 0x3D, 0xD8, 'A', 0}), false},     // lone high surrogate
      {bytes_of({0xFF, 0xFE, 0x00, 0xDE}), false},             // lone low surrogate
      {bytes_of({0xFF, 0xFE, 0xFF, 0xFF}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf16_text(c.bytes), c.utf16) << c.bytes.size();
  // The text is passed without a byte order mark. The pair D83D DE00 gives 0x10000 + (0x3D << 10)
  // + 0x200 = U+1F600, four bytes in UTF-8, and the carriage return is dropped.
  EXPECT_EQ(utf16_to_utf8(bytes_of({'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, '\r', 0})),
            "h\xC3\xA9\xF0\x9F\x98\x80");
}

// Well-formed UTF-8 stays as it is; anything else (overlong forms, surrogates, code points
// beyond U+10FFFF, cut sequences) is read as Latin-1.
TEST(TagText, Utf8KeptOtherTextTakenAsLatin1) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"plain", true},
      {"Bj\xC3\xB6rk", true},
      {"\xE5\x9D\x82\xE6\x9C\xAC", true},
      {"\xF0\x9F\x8E\xB5", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"caf\xE9", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF0\x9F\x8E", false},      // cut short
      {"\xC3", false},
      {"\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_utf8_text(c.text), c.utf8) << c.text;
    EXPECT_EQ(text_to_utf8(c.text), c.utf8 ? c.text : latin1_to_utf8(c.text)) << c.text;
  }
  // Even well-formed UTF-8 loses its carriage returns and U+FFFE, here the bytes EF BF BE.
  EXPECT_EQ(text_to_utf8("B\xC3\xB6\rrk\xEF\xBF\xBE"), "B\xC3\xB6rk");
}

// A tag file is UTF-16, UTF-8, Latin-1 text (stored as UTF-8 text) or data (kept).
TEST(TagText, TagFileContents) {
  struct Case {
    std::string content, value;
    uint32_t flags;
  };
  // Flags go in as 3 and become 1 where the content was converted as text; content whose bytes are
  // kept, valid UTF-8 included, stays at 3. In the last row 0xE9 alone could be Latin-1, but the
  // 0x7F beside it makes the content count as data.
  const Case cases[] = {
      {bytes_of({0xFF, 0xFE, 'h', 0, 'i', 0}), "hi", 1},
      {"Bj\xC3\xB6rk\n", "Bj\xC3\xB6rk\n", 3},
      {"J\xF3ga\r\n\tx", "J\xC3\xB3ga\n\tx", 1},
      {bytes_of({0xFF, 0xD8, 0, 1}), bytes_of({0xFF, 0xD8, 0, 1}), 3},
      {bytes_of({0xE9, 0x7F}), bytes_of({0xE9, 0x7F}), 3},
  };
  for (const Case& c : cases) {
    TagList t;
    tag_add(t, "K", c.content, TagText::kFile, 3);
    EXPECT_EQ(t.items[0].value, c.value) << c.content;
    EXPECT_EQ(t.items[0].flags, c.flags) << c.content;
  }
}

TEST(TagList, AddReplacesByExactKey) {
  TagList t;
  tag_add(t, "Artist", "X", TagText::kLatin1, 0);
  tag_add(t, "Title", "T", TagText::kLatin1, 0);
  tag_add(t, "Artist", "Y", TagText::kLatin1, 0);
  tag_add(t, "artist", "Z", TagText::kLatin1, 0);
  ASSERT_EQ(t.items.size(), 3u);
  // A replaced item keeps its place in the list, while "artist" differs in case and becomes a
  // third item.
  EXPECT_EQ(t.items[0].value, "Y");
  EXPECT_EQ(t.items[2].key, "artist");
  tag_add_if_absent(t, "Title", "other", 0);
  // Trailing blanks and zero bytes are trimmed before the value is judged, so this one ends up
  // empty and adds no item. The explicit length is needed to get the zero byte into the string.
  tag_add_if_absent(t, "Album", std::string("  \0 ", 4), 0);
  tag_add_if_absent(t, "Year", std::string("1999 \0", 6), 0);
  EXPECT_EQ(t.items[1].value, "T");
  EXPECT_FALSE(tag_exists(t, "Album"));
  EXPECT_EQ(t.items.back().value, "1999");
  // Adding to a full list leaves its size at the limit.
  for (int i = 0; i < 300; ++i) tag_add(t, "K" + std::to_string(i), "v", TagText::kRaw, 0);
  EXPECT_EQ(t.items.size(), kMaxTagItems);
}

TEST(TagList, FileContentKeepsItsBytesUnlessUtf16) {
  TagList t;
  tag_add(t, "Cover", bytes_of({0xFF, 0xD8, 0, 1}), TagText::kFile, 3);
  tag_add(t, "Lyrics", bytes_of({0xFF, 0xFE, 'h', 0, 'i', 0}), TagText::kFile, 3);
  EXPECT_EQ(t.items[0].value, bytes_of({0xFF, 0xD8, 0, 1}));
  EXPECT_EQ(t.items[0].flags, 3u);
  EXPECT_EQ(t.items[1].value, "hi");
  EXPECT_EQ(t.items[1].flags, 1u);
}

// Writes the tag to a file and returns the bytes. The list is empty afterwards, so a caller that
// needs the tag again has to keep the returned string.
std::string written_tag(TagList& t, int version) {
  const std::string path =
      varq::test::scratch_dir(std::string("ape_bytes_") + current_test()) + "/t.ape";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  write_ape_tag(t, f, version);
  // Closing flushes the buffered bytes, so it has to come before the file is read back.
  std::fclose(f);
  const auto b = varq::test::read_file(path);
  return std::string(b.begin(), b.end());
}

TEST(ApeTag, ExactBytesSortedByValueLength) {
  TagList t;
  tag_add(t, "Title", "Long one", TagText::kLatin1, 0);
  tag_add(t, "Genre", "Pop", TagText::kLatin1, 0);
  // Genre comes first although it was added second, because its value is shorter. Each item is a
  // little-endian value length, four flag bytes, the key, a zero byte and the value.
  const std::string items = bytes_of({3, 0, 0, 0, 0, 0, 0, 0}) + "Genre" + '\0' + "Pop" +
                            bytes_of({8, 0, 0, 0, 0, 0, 0, 0}) + "Title" + '\0' + "Long one";
  // Header and footer are the same 32 bytes apart from the top flag byte. The size counts items
  // and footer but not the header: 39 + 32 = 71 here. It is written as a single byte, so the items
  // must stay below 224 bytes.
  const auto frame = [&](int flags_top) {
    return "APETAGEX" + bytes_of({0xD0, 0x07, 0, 0}) +
           bytes_of({int(32 + items.size()), 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, flags_top}) +
           std::string(8, '\0');
  };
  EXPECT_EQ(written_tag(t, 2000), frame(0xA0) + items + frame(0x80));
  EXPECT_TRUE(t.items.empty());
  TagList none;
  EXPECT_EQ(written_tag(none, 2000), "");
}

TEST(PathNames, Patterns) {
  struct Case {
    const char* path;
    int pattern;
    const char *artist, *album, *title, *track, *year;
  };
  // A bracketed year leaves the album name when accepted, as 1999 is, while 1850 stays part of the
  // name. Track 00 comes without a title. Underscores become spaces, %41 becomes "A" but the
  // lower-case %4a is left alone, and an "mp3" folder is skipped when looking for the album. Paths
  // without a match return -1 and leave the fields empty.
  const Case cases[] = {
      {"/music/Artist -- Album -- [03] Song.wav", 8, "Artist", "Album", "Song", "03", ""},
      {"/x/Artist -- Song.wav", 0, "Artist", "", "Song", "", ""},
      {"/Album (1999)/[05] Artist -- Title.wav", 9, "Artist", "Album", "Title", "05", "1999"},
      {"/Album (1850)/[05] Artist -- Title.wav", 9, "Artist", "Album (1850)", "Title", "05", ""},
      {"/Artist/Album (CD 2) -- [07] Song.wav", 7, "Artist", "Album (CD 2)", "Song", "07", ""},
      {"/Artist/Album -- [00].wav", 12, "Artist", "Album", "", "00", ""},
      {"/x/Artist -- Album -- [00].wav", 3, "Artist", "Album", "", "00", ""},
      {"/x/Album -- [04] Artist -- Song.wav", 4, "Artist", "Album", "Song", "04", ""},
      {"/x/Album -- [04] Artist -- Sub -- Song.wav", 5, "Artist", "Album", "Song", "04", ""},
      {"/Artist/Album -- [02] Song.wav", 6, "Artist", "Album", "Song", "02", ""},
      {"/Album/(CD 1) -- [02] Artist -- Song.wav", 10, "Artist", "Album (CD 1)", "Song", "02", ""},
      {"/Artist/Album (CD 2) -- [00].wav", 11, "Artist", "Album (CD 2)", "", "00", ""},
      // The layout most rippers write, and its variant with a dot.
      {"/music/Artist/Album/01 - Title.flac", 1, "Artist", "Album", "Title", "01", ""},
      {"/m/The Band/Album (2003)/12 - A - B.flac", 1, "The Band", "Album", "A - B", "12", "2003"},
      {"/m/Artist/Album/07. Title.wav", 2, "Artist", "Album", "Title", "07", ""},
      {"/Art_ist/Al%41/mp3/01 - x%41y%4a.wav", 1, "Art ist", "AlA", "xAy%4a", "01", ""},
      // A folder is no artist.
      {"/music/Artist/Song.wav", -1, "", "", "", "", ""},
      {"/home/user/song.wav", -1, "", "", "", "", ""},
      {"/music/noextension", -1, "", "", "", "", ""},
      {"relative.wav", -1, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathNames n;
    EXPECT_EQ(match_path_patterns(c.path, n), c.pattern);
    EXPECT_EQ(n.artist, c.artist);
    EXPECT_EQ(n.album, c.album);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.track, c.track);
    EXPECT_EQ(n.year, c.year);
  }
}

// Builds the fixed 128 bytes of an ID3v1 tag: 3 + 3 * 30 + 4 + 28 + 3. Bytes 125 and 126 are
// parameters because they either end the comment or hold a zero and the track number.
std::string id3v1(const std::string& title, const std::string& artist, int byte125, int byte126,
                  int genre) {
  std::string t = "TAG";
  auto field = [&](const std::string& s, size_t n) {
    // std::min keeps the unsigned subtraction from wrapping when the text is longer than its
    // field.
    t += s.substr(0, n) + std::string(n - std::min(n, s.size()), '\0');
  };
  field(title, 30);
  field(artist, 30);
  field("", 30);
  field("2001", 4);
  field("a comment that is long enough", 28);
  t.push_back(static_cast<char>(byte125));
  t.push_back(static_cast<char>(byte126));
  t.push_back(static_cast<char>(genre));
  return t;
}

struct Imported {
  TagList tags;
  std::string value(const std::string& key) const {
    for (const TagItem& i : tags.items)
      if (i.key == key) return i.value;
    // A marker instead of an empty string lets a test tell a missing key from an empty value.
    return "<none>";
  }
};

Imported import_from(const std::string& content) {
  const std::string path =
      varq::test::scratch_dir(std::string("tag_import_") + current_test()) + "/in.wav";
  varq::test::write_file(path, content);
  Imported r;
  // Title is set before the import, so every test using this helper can see that a tag in the file
  // does not replace it.
  tag_add(r.tags, "Title", "Other", TagText::kLatin1, 0);
  collect_input_tags(r.tags, path.c_str(), false);
  return r;
}

TEST(TagImport, Id3v1Fields) {
  // The zero in byte 125 makes byte 126 the track number, and genre 255 yields no item. The
  // 29-character comment is cut to 28, hence "enoug".
  const Imported v11 = import_from("RIFF...." + id3v1("Song", "Art\xE9", 0, 5, 255));
  EXPECT_EQ(v11.value("Title"), "Other");
  EXPECT_EQ(v11.value("Artist"), "Art\xC3\xA9");
  EXPECT_EQ(v11.value("Year"), "2001");
  EXPECT_EQ(v11.value("Comment"), "a comment that is long enoug");
  EXPECT_EQ(v11.value("Track"), "5");
  EXPECT_EQ(v11.value("Genre"), "<none>");

  // With 'x' in byte 125 both bytes belong to the comment, so there is no track.
  const Imported v10 = import_from(id3v1("S", "A", 'x', 'y', 17));
  EXPECT_EQ(v10.value("Comment"), "a comment that is long enougxy");
  EXPECT_EQ(v10.value("Track"), "<none>");
  EXPECT_EQ(v10.value("Genre"), "Rock");
}

TEST(TagImport, ApeTagOfTheInput) {
  TagList source;
  tag_add(source, "Album", "From APE", TagText::kLatin1, 0);
  tag_add(source, "Title", "ignored", TagText::kLatin1, 0);
  tag_add(source, "Data", bytes_of({1, 0, 2}), TagText::kRaw, 3);
  const std::string tag = written_tag(source, 2000);
  const Imported good = import_from("RIFF" + tag);
  EXPECT_EQ(good.value("Album"), "From APE");
  EXPECT_EQ(good.value("Title"), "Other");
  EXPECT_EQ(good.value("Data"), bytes_of({1, 0, 2}));

  std::string huge = tag;
  // The footer is the last 32 bytes and its size field starts at offset 12, so 0x10 at offset 14
  // adds 0x10 << 16 bytes, far more than the file holds. The tag is then ignored.
  huge[tag.size() - 32 + 14] = 0x10;  // size of 1 MB in the footer
  EXPECT_EQ(import_from("RIFF" + huge).value("Album"), "<none>");
  std::string overrun = tag;
  // Offset 32 follows the header. The shortest value, Data, is stored first, and its length
  // becomes 127 while all items together take 59 bytes.
  overrun[32] = 0x7F;  // first item's length runs past the area
  EXPECT_EQ(import_from(overrun).value("Data"), "<none>");
}

// Vorbis comment fields land under the APE keys players read; unknown ones keep their names.
TEST(TagImport, VorbisCommentsUnderApeKeys) {
  TagList t;
  tag_add(t, "Genre", "Set before", TagText::kText, 0);
  // Names match without regard to case, so artist and ARTIST merge into one item with a zero byte
  // between the values. The track total joins the number as "3/12" instead of getting its own key.
  const std::vector<VorbisField> fields = {
      {"TITLE", "Song"},       {"artist", "One"},        {"ARTIST", "Two"},
      {"ALBUMARTIST", "Band"}, {"TRACKNUMBER", "3"},     {"TRACKTOTAL", "12"},
      {"DISCNUMBER", "1/2"},   {"DATE", "2004-05-06"},   {"GENRE", "Rock"},
      {"COMPOSER", "Writer"},  {"DESCRIPTION", "Notes"}, {"ISRC", "GBAYE0400001"},
      {"MOOD", "calm"},        {"ID3", "reserved"},      {"X", "too short a key"},
      {"LABEL", "Records"},
  };
  import_vorbis_comments(t, fields);
  Imported r{t};
  const std::pair<const char*, std::string> expected[] = {
      {"Title", "Song"},        {"Artist", std::string("One\0Two", 7)},
      {"Album Artist", "Band"}, {"Track", "3/12"},
      {"Disc", "1/2"},          {"Year", "2004-05-06"},
      {"Genre", "Set before"},  {"Composer", "Writer"},
      {"Comment", "Notes"},     {"ISRC", "GBAYE0400001"},
      {"MOOD", "calm"},         {"Publisher", "Records"},
      {"ID3", "<none>"},        {"X", "<none>"},
      {"TRACKTOTAL", "<none>"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(r.value(key), value) << key;
}

TEST(TagImport, PicturesAsCoverArtItems) {
  TagList t;
  import_picture(t, 3, "image/jpeg", "\xFF\xD8jpeg");
  import_picture(t, 3, "image/png", "second front");
  import_picture(t, 4, "image/png", "back");
  import_picture(t, 99, "image/gif", "odd type");
  import_picture(t, 6, "-->", "http://example.invalid/link");
  import_picture(t, 5, "image/png", std::string(kMaxPictureBytes + 1, 'x'));
  // Each picture is 3 MiB and passes the single limit. Types 7 and 8 fit within the total, but
  // type 9 would bring it above 9 MiB.
  for (uint32_t type : {7, 8, 9}) import_picture(t, type, "image/png", std::string(3u << 20, 'y'));
  Imported r{t};
  // The value is a file name, a zero byte and the picture, with the extension taken from the MIME
  // type. The first front cover wins over the later one.
  EXPECT_EQ(r.value("Cover Art (Front)"), std::string("cover.jpg\0\xFF\xD8jpeg", 16));
  EXPECT_EQ(r.value("Cover Art (Back)"), std::string("cover.png\0back", 14));
  EXPECT_EQ(r.value("Cover Art (Other)"), std::string("cover.gif\0odd type", 18));
  EXPECT_EQ(r.value("Cover Art (Media)"), "<none>");
  EXPECT_EQ(r.value("Cover Art (Leaflet)"), "<none>");  // over 4 MiB
  EXPECT_NE(r.value("Cover Art (Artist)"), "<none>");
  EXPECT_EQ(r.value("Cover Art (Conductor)"), "<none>");  // beyond 8 MiB of pictures
  for (const TagItem& i : t.items) EXPECT_EQ(i.flags, kBinaryItem) << i.key;
}

// A tag in front of an ID3v1 tag is found as well; keys of the richer tag come first.
TEST(TagImport, ApeTagInFrontOfId3v1) {
  TagList source;
  tag_add(source, "Album", "From APE", TagText::kLatin1, 0);
  // The last 128 bytes are the ID3v1 tag, so the APE footer has to be looked for in front of them.
  // Artist and Track then fill keys the APE tag lacks.
  const Imported both = import_from("RIFF" + written_tag(source, 2000) + id3v1("S", "A", 0, 5, 17));
  EXPECT_EQ(both.value("Album"), "From APE");
  EXPECT_EQ(both.value("Artist"), "A");
  EXPECT_EQ(both.value("Track"), "5");
}

}  // namespace
}  // namespace varq::enc

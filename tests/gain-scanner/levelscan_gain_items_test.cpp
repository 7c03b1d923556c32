// The replay-gain items of the APE tag: written with the header fields, equal to them, kept in
// step on later runs, and the rest of the file (stream, other items, ID3v1, links) kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "encoder/tag_list.h"
#include "format/tags.h"
#include "gain-scanner/levelscan_fixture.h"

namespace varq::gain::test {
namespace {

using Items = std::map<std::string, std::string>;

// The APE items of a file (an ID3v1 tag behind the APE tag is stepped over).
Items ape_items(const std::vector<uint8_t>& file) {
  std::vector<varq::TagItem> items;
  int64_t start = 0;
  const varq::TagSource src{std::span<const uint8_t>(file)};
  int64_t end = int64_t(file.size());
  if (!read_ape_items(src, end, items, start)) {
    end -= 128;
    if (!read_ape_items(src, end, items, start)) return {};
  }
  Items out;
  for (const auto& item : items) out[item.key] = item.value;
  return out;
}

std::string gain_text(int16_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f dB", hundredths / 100.0);
  return text;
}

std::string peak_text(uint16_t peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", peak / 32767.0);
  return text;
}

void expect_items_match_header(const std::vector<uint8_t>& file) {
  const StoredFields f = stored_fields(file);
  Items items = ape_items(file);
  EXPECT_EQ(items["REPLAYGAIN_TRACK_GAIN"], gain_text(f.title_gain));
  EXPECT_EQ(items["REPLAYGAIN_TRACK_PEAK"], peak_text(f.title_peak));
  EXPECT_EQ(items["REPLAYGAIN_ALBUM_GAIN"], gain_text(f.album_gain));
  EXPECT_EQ(items["REPLAYGAIN_ALBUM_PEAK"], peak_text(f.album_peak));
}

// A fixture stream followed by an APE tag holding a title, an old gain item in another case and
// a cover, and optionally an ID3v1 tag.
std::vector<uint8_t> tagged_stream(const ScannerDir& dir, const std::vector<int16_t>& pcm,
                                   bool id3v1) {
  dir.write_stream("t.vrq", {}, pcm);
  std::vector<uint8_t> file = dir.bytes("t.vrq");
  enc::TagList tags;
  enc::tag_add(tags, "Title", "Caf\xC3\xA9", enc::TagText::kRaw, 0);
  enc::tag_add(tags, "replaygain_track_gain", "+9.99 dB", enc::TagText::kRaw, 0);
  enc::tag_add(tags, "Cover Art (Front)", std::string("c.jpg\0\xFF\xD8\xFF", 9), enc::TagText::kRaw,
               2);
  const std::string tag = enc::ape_tag_bytes(tags, 2000);
  file.insert(file.end(), tag.begin(), tag.end());
  if (id3v1) {
    std::string id3 = "TAG" + std::string("Old title") + std::string(116, ' ');
    file.insert(file.end(), id3.begin(), id3.end());
  }
  return file;
}

size_t count_of(const std::vector<uint8_t>& file, const std::string& part) {
  std::string text(file.begin(), file.end());
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LevelscanGainItems, WrittenWithTheHeaderAndKeptInStep) {
  ScannerDir dir("items-step");
  const auto pcm = stereo_sine(2 * 44100, 1000.0, 5000.0);
  for (bool id3v1 : {false, true}) {
    SCOPED_TRACE(id3v1 ? "with ID3v1" : "APE only");
    const std::vector<uint8_t> original = tagged_stream(dir, pcm, id3v1);
    varq::test::write_file(dir.path("t.vrq"), original);
    const size_t stream_bytes = kFixtureHeaderBytes + 2 * pcm.size();

    // Measure, then set a title gain by hand, then measure with another percentile: after every
    // run the items say what the header holds.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--auto", "t.vrq"}, {"-2.5", "t.vrq"}, {"--92", "--auto", "t.vrq"}}) {
      SCOPED_TRACE(args[0]);
      auto r = dir.levelscan(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::vector<uint8_t> file = dir.bytes("t.vrq");
      expect_items_match_header(file);
      Items items = ape_items(file);
      EXPECT_EQ(items.count("replaygain_track_gain"), 0u);  // keys are not case-sensitive
      EXPECT_EQ(items["Title"], "Caf\xC3\xA9");
      EXPECT_EQ(items["Cover Art (Front)"], std::string("c.jpg\0\xFF\xD8\xFF", 9));
      EXPECT_EQ(count_of(file, "APETAGEX"), 2u);  // one tag, header and footer
      // The stream behind the header is never touched; an ID3v1 tag stays last.
      ASSERT_GT(file.size(), stream_bytes);
      EXPECT_TRUE(
          std::equal(original.begin() + 20, original.begin() + stream_bytes, file.begin() + 20));
      if (id3v1) {
        EXPECT_TRUE(std::equal(original.end() - 128, original.end(), file.end() - 128));
      }
    }
  }
}

// Without an APE tag the new one is appended: bytes behind the stream that only look like an
// ID3v1 tag are never taken for one and moved. The APE tag, which readers find first, takes over
// the ID3v1 fields.
TEST(LevelscanGainItems, AFileWithOnlyID3v1KeepsItsFields) {
  ScannerDir dir("items-id3v1");
  const auto pcm = stereo_sine(44100, 1000.0, 3000.0);
  dir.write_stream("i.vrq", {}, pcm);
  std::vector<uint8_t> file = dir.bytes("i.vrq");
  std::string id3 = "TAG" + std::string("Caf\xE9") + std::string(26, '\0') + "Artist" +
                    std::string(24, '\0') + std::string(30, '\0') + "1999" + std::string(28, '\0');
  id3 += std::string(1, '\0') + std::string(1, '\x07') + std::string(1, '\x11');
  ASSERT_EQ(id3.size(), 128u);
  file.insert(file.end(), id3.begin(), id3.end());
  varq::test::write_file(dir.path("i.vrq"), file);
  auto r = dir.levelscan({"--auto", "i.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<uint8_t> after = dir.bytes("i.vrq");
  ASSERT_GT(after.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin() + 20, file.end(), after.begin() + 20));
  Items items = ape_items(after);
  EXPECT_EQ(items["Title"], "Caf\xC3\xA9");
  EXPECT_EQ(items["Artist"], "Artist");
  EXPECT_EQ(items["Year"], "1999");
  EXPECT_EQ(items["Track"], "7");
  EXPECT_EQ(items["Genre"], "Rock");
  expect_items_match_header(after);
}

TEST(LevelscanGainItems, AnUnchangedFileIsNotRewritten) {
  ScannerDir dir("items-unchanged");
  dir.write_stream("u.vrq", {}, stereo_sine(44100, 1000.0, 3000.0));
  ASSERT_EQ(dir.levelscan({"--auto", "u.vrq"}).exit_code, 0);
  struct stat first {};
  ASSERT_EQ(::stat(dir.path("u.vrq").c_str(), &first), 0);
  const std::vector<uint8_t> bytes = dir.bytes("u.vrq");
  ASSERT_EQ(dir.levelscan({"--auto", "u.vrq"}).exit_code, 0);
  struct stat second {};
  ASSERT_EQ(::stat(dir.path("u.vrq").c_str(), &second), 0);
  EXPECT_EQ(dir.bytes("u.vrq"), bytes);
  EXPECT_EQ(second.st_ino, first.st_ino);  // not even replaced by an equal copy
}

// A renamed copy would cut a hard link and replace a symbolic link by a file; neither may
// happen, and no temporary file stays behind.
TEST(LevelscanGainItems, LinksStayLinksAndNoTemporaryFileRemains) {
  ScannerDir dir("items-links");
  namespace fs = std::filesystem;
  const auto pcm = stereo_sine(44100, 1000.0, 3000.0);
  dir.write_stream("plain.vrq", {}, pcm);
  dir.write_stream("target.vrq", {}, pcm);
  dir.write_stream("hard.vrq", {}, pcm);
  ::chmod(dir.path("plain.vrq").c_str(), 0640);
  fs::create_symlink("target.vrq", dir.path("sym.vrq"));
  fs::create_hard_link(dir.path("hard.vrq"), dir.path("hard-other.vrq"));
  auto r = dir.levelscan({"--auto", "plain.vrq", "sym.vrq", "hard.vrq"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path("sym.vrq")));
  EXPECT_EQ(fs::hard_link_count(dir.path("hard.vrq")), 2u);
  EXPECT_EQ(fs::status(dir.path("plain.vrq")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (const char* name : {"plain.vrq", "target.vrq", "hard.vrq", "hard-other.vrq"}) {
    SCOPED_TRACE(name);
    expect_items_match_header(dir.bytes(name));
    EXPECT_EQ(stored_fields(dir.bytes(name)).title_peak, 6001);
  }
  for (const auto& entry : fs::directory_iterator(dir.path("")))
    EXPECT_EQ(entry.path().filename().string().find(".levelscan-"), std::string::npos)
        << entry.path();
}

// An interrupt signal waits until the file being rewritten is whole: however early levelscan is
// stopped, every file holds its stream, one tag or none, and no temporary file remains.
TEST(LevelscanGainItems, InterruptsLeaveEveryFileWhole) {
  ScannerDir dir("items-interrupt");
  namespace fs = std::filesystem;
  const auto pcm = stereo_sine(44100, 1000.0, 3000.0);
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("A -- 0" + std::to_string(i) + " -- t.vrq");
  for (const char* delay : {"0", "0.005", "0.01", "0.02", "0.04", "0.08"}) {
    SCOPED_TRACE(delay);
    std::string files;
    for (const std::string& name : names) {
      dir.write_stream(name, {}, pcm);
      files += " '" + name + "'";
    }
    auto r = varq::test::run_shell(
        "cd '" + dir.path("") + "' && PATH=/nonexistent ./levelscan --auto" + files +
        " >/dev/null 2>&1 & pid=$!; sleep " + delay + "; kill -INT $pid; wait $pid");
    (void)r;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::vector<uint8_t> file = dir.bytes(name);
      const size_t stream_bytes = kFixtureHeaderBytes + 2 * pcm.size();
      ASSERT_GE(file.size(), stream_bytes);
      EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "VQX");
      const size_t tags = count_of(file, "APETAGEX");
      EXPECT_TRUE(tags == 0 || tags == 2) << tags;
      if (tags == 2) {
        expect_items_match_header(file);
      } else {
        EXPECT_EQ(file.size(), stream_bytes);
      }
    }
    for (const auto& entry : fs::directory_iterator(dir.path("")))
      EXPECT_EQ(entry.path().filename().string().find(".levelscan-"), std::string::npos);
  }
}

TEST(LevelscanGainItems, ADamagedTagIsReportedNotRewritten) {
  ScannerDir dir("items-damaged");
  const auto pcm = stereo_sine(44100, 1000.0, 3000.0);
  std::vector<uint8_t> file = tagged_stream(dir, pcm, false);
  file[file.size() - 16] = 9;  // the footer claims nine items
  varq::test::write_file(dir.path("t.vrq"), file);
  auto r = dir.levelscan({"--auto", "t.vrq"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(plain(r.err).find("The APE tag of 't.vrq' is damaged"), std::string::npos) << r.err;
  const std::vector<uint8_t> after = dir.bytes("t.vrq");
  ASSERT_EQ(after.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin() + 20, file.end(), after.begin() + 20));
}

TEST(LevelscanGainItems, ReadBackByMutagen) {
  const std::string python = "/usr/bin/python3";
  if (varq::test::run_shell(python + " -c 'import mutagen.apev2' 2>/dev/null").exit_code != 0)
    GTEST_SKIP() << "python3-mutagen not installed";
  ScannerDir dir("items-mutagen");
  const auto loud = stereo_sine(44100, 1000.0, 9000.0);
  const auto quiet = stereo_sine(44100, 500.0, 1200.0);
  dir.write_stream("A -- 01 -- x.vrq", {}, loud);
  dir.write_stream("A -- 02 -- y.vrq", {}, quiet);
  ASSERT_EQ(dir.levelscan({"--auto", "A -- 01 -- x.vrq", "A -- 02 -- y.vrq"}).exit_code, 0);
  const std::string script =
      "import sys, mutagen.apev2\n"
      "for name in sys.argv[1:]:\n"
      "    t = mutagen.apev2.APEv2(name)\n"
      "    print('|'.join(str(t[k]) for k in ('replaygain_track_gain', 'replaygain_track_peak',\n"
      "                                       'replaygain_album_gain', "
      "'replaygain_album_peak')))\n";
  varq::test::write_file(dir.path("read.py"), script);
  auto read = varq::test::run(
      {python, dir.path("read.py"), dir.path("A -- 01 -- x.vrq"), dir.path("A -- 02 -- y.vrq")});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  std::string expected;
  for (const char* name : {"A -- 01 -- x.vrq", "A -- 02 -- y.vrq"}) {
    const StoredFields f = stored_fields(dir.bytes(name));
    expected += gain_text(f.title_gain) + "|" + peak_text(f.title_peak) + "|" +
                gain_text(f.album_gain) + "|" + peak_text(f.album_peak) + "\n";
  }
  EXPECT_EQ(read.out, expected);
  EXPECT_NE(read.out.find("|0.549364|"), std::string::npos) << read.out;  // 18001 / 32767
}

}  // namespace
}  // namespace varq::gain::test

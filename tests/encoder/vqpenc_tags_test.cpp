// Tags and pictures of vqpenc's inputs reach the stream's APE tag, read back by mutagen.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wave_builder.h"

namespace varq::enc {
namespace {

using varq::test::have_tool;
using varq::test::run;
using varq::test::run_shell;
using varq::test::RunResult;
using varq::test::scratch_dir;
using varq::test::write_file;

// Probe, tag writer and tag reader all use this one interpreter, so a mutagen found by
// have_mutagen() is the one the scripts import.
const std::string kPython = "/usr/bin/python3";

// A missing interpreter also gives a nonzero exit code, so the tests are skipped in that case too
// instead of failing.
bool have_mutagen() {
  return run_shell(kPython + " -c 'import mutagen.apev2' 2>/dev/null").exit_code == 0;
}

// The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes: 0xC3
// gives digits[12] and digits[3], "c3".
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) h += {digits[c >> 4], digits[c & 15]};
  return h;
}

// Every item of the stream's APE tag as mutagen reads it: "text:" or "binary:" and hex bytes.
std::map<std::string, std::string> ape_items(const std::string& stream, const std::string& dir) {
  // The script prints one line per item, such as "Title=text:54" for the title T. Values are
  // hex-encoded because they may hold zero bytes, newlines or UTF-8, which would upset splitting
  // the output into lines. mutagen returns a str for text items and bytes for binary ones, and the
  // prefix keeps that difference visible to the caller.
  write_file(dir + "/read.py",
             "import sys, mutagen.apev2\n"
             "t = mutagen.apev2.APEv2(sys.argv[1])\n"
             "for k in t.keys():\n"
             "    v = t[k].value\n"
             "    text = isinstance(v, str)\n"
             "    print(k + '=' + ('text:' if text else 'binary:') + "
             "(v.encode('utf-8') if text else v).hex())\n");
  const RunResult r = run({kPython, dir + "/read.py", stream});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> items;
  size_t at = 0;
  // Takes complete lines only and cuts each at its first '='; the hex value can't contain one. If
  // the script failed, the check above has already recorded it and the map holds whatever was
  // printed.
  for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = r.out.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) items[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return items;
}

void write_source_wave(const std::string& path) {
  write_file(path, test::wave_file({}, test::pcm16(test::stereo_sine(3000))));
}

// A FLAC file's comments and pictures are taken over; an option wins over an imported value
// and an imported value over one from the path.
TEST(VqpencInputTags, FlacCommentsAndPicturesSurvive) {
  if (!have_mutagen() || !have_tool("flac") || !have_tool("metaflac"))
    GTEST_SKIP() << "mutagen or flac not installed";
  // Folder and file names follow an artist, album, number and title pattern, so each could supply
  // a tag. Only the album has no FLAC comment, so only "Path Album" may come through.
  const std::string dir = scratch_dir("vqpenc_flac_tags") + "/Path Artist/Path Album";
  ASSERT_EQ(run_shell("mkdir -p '" + dir + "'").exit_code, 0);
  write_source_wave(dir + "/src.wav");
  const char jpeg_bytes[] = "\xFF\xD8\xFF\xE0\0\x10JFIF\0 front cover";
  // The length comes from the array, less its closing zero, because the data has zero bytes of its
  // own that would cut a plain C string short.
  const std::string jpeg(jpeg_bytes, sizeof jpeg_bytes - 1);
  write_file(dir + "/front.jpg", jpeg);
  write_file(dir + "/back.png", std::string("\x89PNG\r\n\x1a\n back", 13));
  const std::string flac = dir + "/05 - Path Title.flac";
  // Picture types 3 and 4 are the front and back cover. MIME type and size are spelled out, as
  // these few bytes are no complete images to read them from. The '|' separators must stay inside
  // the quotes or the shell would treat them as pipes.
  ASSERT_EQ(
      run_shell("flac -s -f -o '" + flac + "' '" + dir + "/src.wav' && metaflac" +
                " --set-tag='TITLE=Caf\xC3\xA9 Song' --set-tag=ARTIST=Tagged" +
                " --set-tag=ALBUMARTIST=Band --set-tag=TRACKNUMBER=5" +
                " --set-tag=TRACKTOTAL=11 --set-tag=DISCNUMBER=2 --set-tag=DATE=1999" +
                " --set-tag=GENRE=Jazz --set-tag=COMPOSER=Writer" +
                " --set-tag=COMMENT=Notes --set-tag=ISRC=USRC17607839" +
                " --set-tag=MOOD=calm --set-tag=GENRE=Swing" +
                " '--import-picture-from=3|image/jpeg||1x1x24|" + dir + "/front.jpg'" +
                " '--import-picture-from=4|image/png||1x1x24|" + dir + "/back.png' '" + flac + "'")
          .exit_code,
      0);
  const RunResult e = run({varq::test::program("vqpenc"), "--silent", "--composer", "From Option",
                           flac, dir + "/out.vrq"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  // An encoder built without libFLAC can get this far with exit code 0, so its message and not the
  // exit code decides whether to skip.
  if (e.err.find("built without libFLAC") != std::string::npos) GTEST_SKIP() << e.err;
  const std::map<std::string, std::string> items = ape_items(dir + "/out.vrq", dir);
  // Track number and total merge into "5/11", while the disc has no total and stays "2". The two
  // GENRE comments become one item with a zero byte between the values. MOOD keeps its name. A
  // cover item is a file name, a zero byte and the picture; the names are cover.jpg and cover.png,
  // not those of the imported files.
  const std::map<std::string, std::string> expected = {
      {"Title", "text:" + hex("Caf\xC3\xA9 Song")},
      {"Artist", "text:" + hex("Tagged")},
      {"Album", "text:" + hex("Path Album")},
      {"Album Artist", "text:" + hex("Band")},
      {"Track", "text:" + hex("5/11")},
      {"Disc", "text:" + hex("2")},
      {"Year", "text:" + hex("1999")},
      {"Genre", "text:" + hex(std::string("Jazz\0Swing", 10))},
      {"Composer", "text:" + hex("From Option")},
      {"Comment", "text:" + hex("Notes")},
      {"ISRC", "text:" + hex("USRC17607839")},
      {"MOOD", "text:" + hex("calm")},
      {"Cover Art (Front)", "binary:" + hex(std::string("cover.jpg\0", 10) + jpeg)},
      {"Cover Art (Back)", "binary:" + hex(std::string("cover.png\0\x89PNG\r\n\x1a\n back", 23))},
  };
  // Comparing whole maps also catches items that should not be there, not just missing or wrong
  // ones.
  EXPECT_EQ(items, expected);
}

// A WavPack file's APE tag is copied, cover art included; --cover names its file in the item.
TEST(VqpencInputTags, WavPackTagsAndCoverOption) {
  if (!have_mutagen() || !have_tool("wavpack") || !have_tool("wvunpack"))
    GTEST_SKIP() << "mutagen or wavpack not installed";
  const std::string dir = scratch_dir("vqpenc_wv_tags");
  write_source_wave(dir + "/src.wav");
  const std::string wv = dir + "/song.wv";
  ASSERT_EQ(run_shell("wavpack -q -y '" + dir + "/src.wav' -o '" + wv + "'").exit_code, 0);
  const std::string picture(40000, '\xAB');  // beyond the 32 KiB of a tag file
  // The item is stored as name, zero byte and 40000 picture bytes, the layout the encoder must
  // carry over unchanged, including the name in.jpg.
  write_file(dir + "/set.py",
             "import sys, mutagen.apev2\n"
             "t = mutagen.apev2.APEv2()\n"
             "t['Artist'] = 'Wv Artist'\n"
             "t['Album'] = 'Wv Album'\n"
             "t['Cover Art (Front)'] = mutagen.apev2.APEValue(b'in.jpg\\0' + b'\\xab' * 40000, "
             "mutagen.apev2.BINARY)\n"
             "t.save(sys.argv[1])\n");
  ASSERT_EQ(run({kPython, dir + "/set.py", wv}).exit_code, 0);
  RunResult e = run({varq::test::program("vqpenc"), "--silent", wv, dir + "/wv.vrq"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  std::map<std::string, std::string> items = ape_items(dir + "/wv.vrq", dir);
  // Looking up a missing key yields an empty string, so an item that was not copied shows as a
  // mismatch.
  EXPECT_EQ(items["Artist"], "text:" + hex("Wv Artist"));
  EXPECT_EQ(items["Album"], "text:" + hex("Wv Album"));
  EXPECT_EQ(items["Cover Art (Front)"], "binary:" + hex(std::string("in.jpg\0", 7) + picture));

  write_file(dir + "/mine.png", std::string("\x89PNG mine", 9));
  // --cover replaces the front cover from the WavPack file, while the artist is still imported.
  // Only the file name goes into the item, without its folder: 8 characters, a zero byte and 9
  // picture bytes make 18.
  e = run({varq::test::program("vqpenc"), "--silent", "--cover", dir + "/mine.png", wv,
           dir + "/cover.vrq"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  items = ape_items(dir + "/cover.vrq", dir);
  EXPECT_EQ(items["Cover Art (Front)"], "binary:" + hex(std::string("mine.png\0\x89PNG mine", 18)));
  EXPECT_EQ(items["Artist"], "text:" + hex("Wv Artist"));

  // An unreadable cover is an error, not a warning, and the run must not leave an output file
  // behind.
  e = run({varq::test::program("vqpenc"), "--cover", dir + "/none.png", wv, dir + "/none.vrq"});
  EXPECT_EQ(e.exit_code, 1);
  EXPECT_NE(e.err.find("Can't open cover art file"), std::string::npos) << e.err;
  EXPECT_FALSE(varq::test::file_exists(dir + "/none.vrq"));
}

// A plain file name gives no artist from its folder.
TEST(VqpencInputTags, PlainFileNameGivesNoPathTags) {
  if (!have_mutagen()) GTEST_SKIP() << "mutagen not installed";
  // The file does sit in a folder, but "song" has no separators to split. Neither the folder nor
  // the file name may turn into a tag, so the title from the option must be the only item.
  const std::string dir = scratch_dir("vqpenc_plain_name") + "/Some Folder";
  ASSERT_EQ(run_shell("mkdir -p '" + dir + "'").exit_code, 0);
  write_source_wave(dir + "/song.wav");
  ASSERT_EQ(run({varq::test::program("vqpenc"), "--silent", "--title", "T", dir + "/song.wav",
                 dir + "/song.vrq"})
                .exit_code,
            0);
  const std::map<std::string, std::string> expected = {{"Title", "text:" + hex("T")}};
  EXPECT_EQ(ape_items(dir + "/song.vrq", dir), expected);
}

}  // namespace
}  // namespace varq::enc

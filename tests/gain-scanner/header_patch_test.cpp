// Patching gains and peaks into a header in place, and reading them back.
#include "gain-scanner/header_patch.h"

#include <gtest/gtest.h>

#include "gain-scanner/levelscan_fixture.h"

namespace varq::gain::test {
namespace {

TEST(PatchHeader, StatusTellsWhyNothingWasWritten) {
  const std::string dir = varq::test::scratch_dir("gain-patch-status");
  // The magic and version are right here, so only the length can fail. The wave file below is the
  // reverse: 32 bytes long, but with a foreign magic.
  varq::test::write_file(dir + "/short.vrq", std::string("VQX\x07short"));
  varq::test::write_file(dir + "/wave.vrq", std::string("RIFF0000WAVEfmt 0000000000000000"));
  struct Case {
    const char* name;
    PatchStatus status;
  };
  const Case cases[] = {{"missing.vrq", PatchStatus::CantOpen},
                        {"short.vrq", PatchStatus::ShortHeader},
                        {"wave.vrq", PatchStatus::NotStream}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    const std::vector<uint8_t> before = varq::test::read_file(path);
    // The record keeps only a pointer to the name, so path has to outlive it.
    ScanRecord r{.name = path.c_str(), .titleDb = 1.0f, .titleMax = 100};
    EXPECT_EQ(patch_header(r, kPatchTitlePeak | kPatchTitleGain), c.status);
    EXPECT_EQ(varq::test::read_file(path), before);
  }
}

// The title peak bit also writes max_level, computed from the saturated peak: 65535 / 1.18 gives
// 55538. The album peak bit leaves max_level alone. Gains are stored in hundredths and cut toward
// zero, so 12.345 becomes 1234.
TEST(PatchHeader, MaskSelectsTheFieldsAndNothingElseChanges) {
  ScannerDir dir("patch-mask");
  // Five different start values make a write to the wrong field visible.
  const FixtureHeader start{
      .max_level = 1, .title_peak = 2, .title_gain = 3, .album_peak = 4, .album_gain = 5};
  struct Case {
    unsigned mask;
    StoredFields expected;
  };
  // titleMax 65537 (a full negative half-scale sample) saturates instead of wrapping to 1.
  const Case cases[] = {
      {kPatchTitlePeak, {55538, 65535, 3, 4, 5}},
      {kPatchAlbumPeak, {1, 2, 3, 40000, 5}},
      {kPatchTitleGain, {1, 2, -368, 4, 5}},
      {kPatchAlbumGain, {1, 2, 3, 4, 1234}},
      {kPatchTitlePeak | kPatchTitleGain, {55538, 65535, -368, 4, 5}},
      {kPatchAlbumPeak | kPatchAlbumGain, {1, 2, 3, 40000, 1234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // The file is rebuilt for each mask; otherwise fields patched by an earlier case would pass
    // for untouched ones.
    dir.write_stream("p.vrq", start, {1, 2, 3, 4});
    std::vector<uint8_t> before = dir.bytes("p.vrq");
    const std::string path = dir.path("p.vrq");
    ScanRecord r{.name = path.c_str(),
                 .titleDb = -3.68f,
                 .albumDb = 12.345f,
                 .titleMax = 65537,
                 .albumMax = 40000};
    ASSERT_EQ(patch_header(r, c.mask), PatchStatus::Ok);
    std::vector<uint8_t> after = dir.bytes("p.vrq");
    const StoredFields f = stored_fields(after);
    EXPECT_EQ(f.max_level, c.expected.max_level);
    EXPECT_EQ(f.title_peak, c.expected.title_peak);
    EXPECT_EQ(f.title_gain, c.expected.title_gain);
    EXPECT_EQ(f.album_peak, c.expected.album_peak);
    EXPECT_EQ(f.album_gain, c.expected.album_gain);
    ASSERT_EQ(after.size(), before.size());
    // These ten bytes are the five 16-bit fields. Once they are put back from the old copy, the
    // two files must be identical, which covers the rest of the header and the payload. The size
    // check above keeps the copying inside both vectors.
    for (size_t i : {8, 9, 12, 13, 14, 15, 16, 17, 18, 19}) after[i] = before[i];
    EXPECT_EQ(after, before);
  }
}

// The two bytes share the low half, 7, and differ only in the high half. The peak is chosen to
// divide evenly: 11800 / 1.18 is 10000.
TEST(PatchHeader, BothVersionSevenBytesAreAccepted) {
  ScannerDir dir("patch-versions");
  for (uint8_t version : {uint8_t(0x07), uint8_t(0x17)}) {
    SCOPED_TRACE(int(version));
    dir.write_stream("v.vrq", {.version = version});
    const std::string path = dir.path("v.vrq");
    ScanRecord r{.name = path.c_str(), .titleMax = 11800};
    EXPECT_EQ(patch_header(r, kPatchTitlePeak), PatchStatus::Ok);
    EXPECT_EQ(stored_fields(dir.bytes("v.vrq")).max_level, 10000);
    auto v = read_stored_values(path.c_str());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->titlePeak, 11800);
    // Patching the title peak alone is enough for the file to count as carrying values.
    EXPECT_TRUE(v->any_stored);
  }
}

}  // namespace
}  // namespace varq::gain::test

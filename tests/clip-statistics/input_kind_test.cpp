/*
 * Checks how an input name selects its label, decoder command and stem, and how a sample count is
 * worded. These are pure functions of their arguments, so no file is opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "clip-statistics/input_name.h"
#include "clip-statistics/sample_source.h"

namespace varq::clip {
namespace {

TEST(InputKinds, ChosenByExtensionWithItsCase) {
  struct Case {
    const char* name;
    const char* label;
    const char* command;
    bool size_in_header;
    const char* stem;
  };
  // Case matters for some extensions only: a.PaC and s.VQX are recognised, m.MP3 and w.WAV are
  // not. The stem ends at the last dot of the name, so x.y.wav gives x.y.
  const Case cases[] = {
      {"a.pac", "PAC-File: ", "lpac -x -o #", true, "a"},
      {"a.PaC", "PAC-File: ", "lpac -x -o #", true, "a"},
      {"d/s.vrq", "Quorvex-File: ", "vqpdec --silent - - < #", false, "d/s"},
      {"s.VQX", "Quorvex-File: ", "vqpdec --silent - - < #", false, "s"},
      {"s.vqp", "Quorvex-File: ", "vqpdec --silent - - < #", false, "s"},
      {"m.mp3", "MP3-File: ", "mpg123 --quiet --stereo --wav - # 2> /dev/null", false, "m"},
      {"m.MP3", "Unknown Format: ", nullptr, false, "m"},
      {"w.wav", "Wav-File: ", nullptr, true, "w"},
      {"w.WAV", "Unknown Format: ", nullptr, false, "w"},
      {"x.y.wav", "Wav-File: ", nullptr, true, "x.y"},
      {"noext", "Unknown Format: ", nullptr, false, "noext"},
      {"dir.d/raw", "Unknown Format: ", nullptr, false, "dir"},
      {"-", "Unknown Format: ", nullptr, false, "-"},
  };
  for (const Case& c : cases) {
    InputKind kind = classify_input(c.name);
    EXPECT_STREQ(kind.label, c.label) << c.name;
    EXPECT_EQ(kind.command == nullptr, c.command == nullptr) << c.name;
    if (kind.command && c.command) {
      EXPECT_STREQ(kind.command, c.command) << c.name;
    }
    EXPECT_EQ(kind.size_in_header, c.size_in_header) << c.name;
    EXPECT_EQ(stem_of(c.name), c.stem) << c.name;
  }
  EXPECT_EQ(classify_input("-").source, SourceKind::standard_input);
  // Only the bare dash means standard input; with an extension it is an ordinary file name.
  EXPECT_EQ(classify_input("-.raw").source, SourceKind::file);
}

TEST(InputKinds, SampleCountTextGroupsStereoFramesInThousands) {
  struct Case {
    uint32_t samples;
    const char* text;
  };
  // Samples count both channels, so 882000 is 441000 frames. At least three groups are printed,
  // the lower two padded with zeros, and an odd count rounds down: 3 samples are 1 frame.
  const Case cases[] = {
      {882000, " (0.441.000 samples) "},
      {3, " (0.000.001 samples) "},
      {0xFFFFFFFFu, " (2147.483.647 samples) "},
      {2u * 12345678, " (12.345.678 samples) "},
  };
  for (const Case& c : cases) EXPECT_EQ(sample_count_text(c.samples), c.text);
  // An absent count is worded differently from a count of zero.
  EXPECT_EQ(sample_count_text(std::nullopt), " (unknown number of samples) ");
}

}  // namespace
}  // namespace varq::clip

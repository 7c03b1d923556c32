/*
 * Checks how the encoder's arguments turn into file names, settings and tags by calling the parser
 * directly and comparing what it fills in. Two helpers build an argument list that starts with the
 * program name and ends with in.wav: one runs the full parse, the other only the first scan, and
 * both return their results in one struct. The full parse needs the model and a quality profile
 * set beforehand, because options then change single fields of that profile. Most tests are tables
 * of argument lists with the expected outcome. The input names are only text here; no test creates
 * such a file.
 */
#include "encoder/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoder/option_table.h"

namespace varq::enc {
namespace {

// Everything a parse can fill in. The result is 0 when the arguments are accepted and -1 when the
// run must end.
struct Parsed {
  int result;
  EncoderSettings settings;
  TagList tags;
  FileNames names;
};

// Runs the full parse on args with in.wav appended, starting from quality 5. The argument pointers
// refer to the strings in args, so these must stay alive and unchanged until the parse returns.
Parsed parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"vqpenc"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back("in.wav");
  Parsed p;
  // The model has to be known before set_quality, since each model has its own profile table. It
  // is searched for in the whole list, so its position does not matter: --telephone --model
  // classic expects TMN 9 from the classic table, not 2 from the tuned one.
  p.settings.model = model_requested(int(argv.size()), argv.data());
  set_quality(p.settings, 5);
  // The false asks for the full parse, which applies the options; scan_names passes true instead.
  // Since this comes after set_quality, an option overrides the profile's value and is not
  // overwritten by it.
  p.result = parse_command_line(int(argv.size()), argv.data(), p.names, false, p.settings, p.tags);
  return p;
}

// Each input with its output name; the option count shows where the scanned options end.
TEST(FileNames, FromTheEndOfTheArguments) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> args;
    Pairs names;
    // Number of words after the program name that belong to options, their values included:
    // --artist x.wav counts as 2.
    int option_count;
  };
  // An input's .wav or .mp3 is replaced by .vrq, while .wv and .flac are kept and .vrq is added.
  // The last word is an output only if it has a stream extension, in either case as out.VQX shows,
  // or is a dash or a device such as /dev/null; otherwise it is one more input. A lone word is the
  // input even if it looks like an option, as --silent does. An explicit stream name wins over
  // --output-dir.
  const Case cases[] = {
      {{"song.wav"}, {{"song.wav", "song.vrq"}}, 0},
      {{"song.wav", "out.VQX"}, {{"song.wav", "out.VQX"}}, 0},
      {{"a.wv"}, {{"a.wv", "a.wv.vrq"}}, 0},
      {{"song.flac"}, {{"song.flac", "song.flac.vrq"}}, 0},
      {{"in.wav", "-"}, {{"in.wav", "-"}}, 0},
      {{"in.wav", "/dev/null"}, {{"in.wav", "/dev/null"}}, 0},
      {{"in.wav", "/dev/full"}, {{"in.wav", "/dev/full"}}, 0},
      {{"in.wav", "x.vqp"}, {{"in.wav", "x.vqp"}}, 0},
      {{".vrq"}, {{".vrq", ".vrq.vrq"}}, 0},
      // Several inputs each get their own stream, none is taken as the output.
      {{"a.wav", "b.wav", "c.flac"},
       {{"a.wav", "a.vrq"}, {"b.wav", "b.vrq"}, {"c.flac", "c.flac.vrq"}},
       0},
      {{"song.wav", "out.mp3"}, {{"song.wav", "song.vrq"}, {"out.mp3", "out.vrq"}}, 0},
      // An option's value is not a file, nor is a dashed word; standard input alone goes out.
      {{"--artist", "x.wav", "y.wav"}, {{"y.wav", "y.vrq"}}, 2},
      {{"-v", "a.wav", "b.wav"}, {{"a.wav", "a.vrq"}, {"b.wav", "b.vrq"}}, 1},
      {{"--silent", "-"}, {{"-", "-"}}, 1},
      {{"--silent", "-", "-"}, {{"-", "-"}}, 1},
      {{"--silent"}, {{"--silent", "--silent.vrq"}}, 0},
      {{"--output-dir", "out", "d/a.wav", "b.wav"},
       {{"d/a.wav", "out/a.vrq"}, {"b.wav", "out/b.vrq"}},
       2},
      {{"--output-dir", "out", "a.wav", "x.vrq"}, {{"a.wav", "x.vrq"}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vqpenc"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // The list is split once, then names_for pairs each input with its output. The option count
    // must be the same for every input, because all of them share the options before the first
    // file.
    const FileArguments files = split_file_arguments(int(argv.size()), argv.data());
    Pairs names;
    for (size_t i = 0; i < files.inputs.size(); ++i) {
      const FileNames n = names_for(files, i);
      names.emplace_back(n.input, n.output);
      EXPECT_EQ(n.option_count, c.option_count) << c.args.back();
    }
    EXPECT_EQ(names, c.names) << c.args.back();
  }
}

TEST(Options, EachReachesItsField) {
  using Check = std::function<bool(const EncoderSettings&)>;
  struct Case {
    std::vector<std::string> args;
    // Takes the settings after a successful parse. The lambdas in the table use auto&, which
    // becomes a const reference through this type, so a check cannot change what it examines.
    Check check;
  };
  // Values out of range are adjusted, not refused: --predict 40 gives 32, --ans 9 and --ans -1
  // both give 6, --fade -2 gives 0, and 99999999999 becomes the largest int, 2147483647. For
  // repeated choices the later one mostly wins, as with --ape1 --ape2, but --xlevel does not undo
  // --noxlevel. Leading blanks and hexadecimal floats are accepted as numbers. A word with a
  // single dash, such as -v, changes nothing here.
  const Case cases[] = {
      {{"--verbose", "--verbose"}, [](auto& s) { return s.verbose == 2; }},
      {{"--telephone"}, [](auto& s) { return s.profile == 7 && s.TMN == 2; }},
      {{"--telephone", "--model", "classic"}, [](auto& s) { return s.profile == 7 && s.TMN == 9; }},
      {{"--quality", "12"}, [](auto& s) { return s.profile == 15; }},
      {{"--neveroverwrite"}, [](auto& s) { return s.overwrite_mode == kNeverOverwrite; }},
      {{"--overwrite"}, [](auto& s) { return s.overwrite_mode == kOverwrite; }},
      {{"--forcewrite", "--interactive"},
       [](auto& s) { return s.overwrite_mode == kAskOverwrite; }},
      {{"--delete"}, [](auto& s) { return s.delete_input; }},
      {{"--scale", "0.5,0.25"},
       [](auto& s) { return s.scale_left == 0.5f && s.scale_right == 0.25f; }},
      {{"--scale", "0.97"},
       [](auto& s) { return s.scale_left == 0.97f && s.scale_right == 0.97f; }},
      {{"--kbd", "3,4.5"}, [](auto& s) { return s.kbd1 == 3 && s.kbd2 == 4.5f; }},
      {{"--fade", "-2"}, [](auto& s) { return s.fadein == 0 && s.fadeout == 0; }},
      {{"--fade", "3"}, [](auto& s) { return s.fadein == 3 && s.fadeout == 3; }},
      {{"--fadein", "1", "--fadeout", "2"},
       [](auto& s) { return s.fadein == 1 && s.fadeout == 2; }},
      {{"--fadeshape", "0"}, [](auto& s) { return s.fadeshape == 1.0f; }},
      {{"--fadeshape", "5"}, [](auto& s) { return s.fadeshape == 5.0f; }},
      {{"--start", "5", "--duration", "10"}, [](auto& s) { return s.skip == 5 && s.dur == 10.0; }},
      {{"--ans", "9"}, [](auto& s) { return s.ans == 6; }},
      {{"--ans", "-1"}, [](auto& s) { return s.ans == 6; }},
      {{"--ans", "3"}, [](auto& s) { return s.ans == 3; }},
      {{"--predict", "40"}, [](auto& s) { return s.predict == 32; }},
      {{"--ath_var", "0"}, [](auto& s) { return s.ltq_var == 0; }},
      {{"--pns", "0.25"}, [](auto& s) { return s.PNS == 0.25f; }},
      {{"--minval", "3"}, [](auto& s) { return s.minval == 3; }},
      {{"--transdet", "50"}, [](auto& s) { return s.transdet == 50; }},
      {{"--shortthr", "7"}, [](auto& s) { return s.shortthr == 7; }},
      {{"--noxlevel"}, [](auto& s) { return !s.xlevel; }},
      {{"--noxlevel", "--xlevel"}, [](auto& s) { return !s.xlevel; }},
      {{"--nmt", "9", "--tmn", "20"}, [](auto& s) { return s.NMT == 9 && s.TMN == 20; }},
      {{"--cvd", "0"}, [](auto& s) { return s.cvd == 0; }},
      {{"--model", "classic", "--ms", "0"}, [](auto& s) { return s.ms == 0 && s.profile == 9; }},
      {{"--minSMR", "0"}, [](auto& s) { return s.minSMR == 0; }},
      {{"--tmpMask", "0"}, [](auto& s) { return s.tmpMask == 0; }},
      {{"--ath_max", "60", "--ath_gain", "-3"},
       [](auto& s) { return s.ltq_max == 60 && s.ltq_gain == -3; }},
      {{"--ath", "430"}, [](auto& s) { return s.ltq == 430; }},
      {{"--noco"}, [](auto& s) { return s.quant_gain[1] == 1.0f && s.quant_gain[7] == 1.0f; }},
      {{"--newcomb", "-1"}, [](auto& s) { return s.newcomb == -1; }},
      {{"--ape1"}, [](auto& s) { return s.ape_version == 1000; }},
      {{"--ape1", "--ape2"}, [](auto& s) { return s.ape_version == 2000; }},
      {{"--lowdelay"}, [](auto& s) { return s.lowdelay; }},
      {{"--lowpass", "16000"}, [](auto& s) { return s.bw == 16000; }},
      {{"--displayupdatetime", "-1"}, [](auto& s) { return s.displayupdatetime == -1; }},
      {{"--quality", " 12"}, [](auto& s) { return s.profile == 15; }},
      {{"--scale", "0x1p-1"}, [](auto& s) { return s.scale_left == 0.5f; }},
      {{"--displayupdatetime", "99999999999"},
       [](auto& s) { return s.displayupdatetime == 2147483647; }},
      {{"-v", "stray.wav"}, [](auto& s) { return s.verbose == 0; }},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.result, 0) << c.args[0];
    // Exact comparison of floats is fine in these checks: the values are either exactly
    // representable or compared with the float literal of the same decimal text.
    EXPECT_TRUE(c.check(p.settings)) << c.args[0];
  }
}

TEST(Options, MissingValuesAndBrokenKbdEndTheRun) {
  // The helper appends in.wav, so --nmt and --tag have only the file name behind them, which must
  // not be taken as their value. --kbd 3 does have a value, but needs two numbers in it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--nmt"}, {"--tag"}, {"--kbd", "3"}}) {
    EXPECT_EQ(parse(args).result, -1) << args[0];
  }
}

TEST(Options, ModelIsClassicOrTuned) {
  EXPECT_EQ(parse({}).settings.model, kTunedModel);
  // A repeated --model takes the last word given, as the next line shows by going back to the
  // tuned model.
  EXPECT_EQ(parse({"--model", "classic"}).settings.model, kClassicModel);
  EXPECT_EQ(parse({"--model", "classic", "--model", "tuned"}).settings.model, kTunedModel);
  // Known before the profiles load, so that each reads the model's own table.
  EXPECT_EQ(parse({"--xtreme", "--model", "classic"}).settings.NMT, kProfileTable[6].NMT);
  // Index 6 is the --xtreme profile in both tables, so this line and the one before differ only in
  // the model that picks the table.
  EXPECT_EQ(parse({"--xtreme"}).settings.NMT, kTunedProfileTable[6].NMT);
  // The model's name is matched with its exact case, and an empty name is an error instead of a
  // request for the default.
  EXPECT_EQ(parse({"--model", "Classic"}).result, -1);
  EXPECT_EQ(parse({"--model", ""}).result, -1);
}

// Runs only the first scan, the one that looks for file names and malformed numbers. No model or
// quality is set beforehand, and the tests read nothing but the result.
Parsed scan_names(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"vqpenc"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back("in.wav");
  Parsed p;
  p.result = parse_command_line(int(argv.size()), argv.data(), p.names, true, p.settings, p.tags);
  return p;
}

// Malformed numbers are found by the first scan already, before the input is opened; the
// full scan refuses them too. Text values and option-like values of text options pass.
TEST(Options, NumbersThatDoNotParseEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    int result;
  };
  // The whole value must be a number: "5x" and "5 " with a trailing blank fail, and options that
  // take an integer refuse 3.5. In --fade --silent the second word is taken as the value and fails
  // as a number. --verbose takes no value, so the --quality behind it is still seen and its x
  // refused. Unknown options and those with text values are not checked for numbers.
  const Case cases[] = {
      {{"--quality", "abc"}, -1},    {{"--quality", "5x"}, -1},
      {{"--quality", ""}, -1},       {{"--quality", "5 "}, -1},
      {{"--skip", "0.7"}, 0},        {{"--start", "1,5"}, -1},
      {{"--dur", "10s"}, -1},        {{"--fade", "--silent"}, -1},
      {{"--ans", "3.5"}, -1},        {{"--ms", "two"}, -1},
      {{"--ltq", "550"}, 0},         {{"--displayupdatetime", "-1"}, 0},
      {{"--scale", "0.5,0.25"}, 0},  {{"--scale", "0.5,"}, -1},
      {{"--scale", "0.5;0.25"}, -1}, {{"--kbd", "3,4.5"}, 0},
      {{"--kbd", "3,4.5x"}, -1},     {{"--kbd", "3"}, -1},
      {{"--bw", "nan"}, 0},          {{"--pns", "1e-3"}, 0},
      {{"--title", "12abc"}, 0},     {{"--stderr", "5x"}, 0},
      {{"--unknown", "5x"}, 0},      {{"--verbose", "--quality", "x"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_EQ(scan_names(c.args).result, c.result);
    // Only refused lists are tried again with the full parse; for accepted ones this test makes no
    // statement about the second pass.
    if (c.result < 0) {
      EXPECT_EQ(parse(c.args).result, -1);
    }
  }
}

TEST(Options, SilenceIsKnownBeforeTheOptionsApply) {
  struct Case {
    std::vector<std::string> args;
    bool silent;
  };
  // A word that is the value of another option does not count: in --title --silent it is the
  // title. Option names are matched with their exact case, so --SILENT is not recognised.
  const Case cases[] = {
      {{"--silent"}, true},
      {{"--verbose", "--quiet"}, true},
      {{"--title", "--silent"}, false},
      {{"--SILENT"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"vqpenc"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // Thanks to this word argv[1] exists even for the empty case, where the failure message then
    // shows in.wav.
    argv.push_back("in.wav");
    EXPECT_EQ(silence_requested(int(argv.size()), argv.data()), c.silent) << argv[1];
  }
}

TEST(Options, TagWordsAndTagOption) {
  // A second --artist replaces the first, so X is gone. --tag keeps its key as typed, and artist
  // differs from Artist in case, so it becomes an item of its own. That leaves five items: Artist,
  // artist, Index, Plain and EAN/UPC.
  Parsed p = parse({"--artist", "X", "--artist", "Y", "--tag", "artist=Z", "--index", "0;12;40",
                    "--tag", "Plain", "--ean/upc", "123"});
  ASSERT_EQ(p.result, 0);
  // Must stop the test on a mismatch, as the lines below index into the list.
  ASSERT_EQ(p.tags.items.size(), 5u);
  EXPECT_EQ(p.tags.items[0].key, "Artist");
  EXPECT_EQ(p.tags.items[0].value, "Y");
  EXPECT_EQ(p.tags.items[1].key, "artist");
  EXPECT_EQ(p.tags.items[1].value, "Z");
  // The semicolons of the index become zero bytes. The explicit length 7 (2 + 3 + 2) is needed
  // because a string built from a plain literal would end at the first zero. The literal is split
  // because "\012" would be read as one octal escape.
  EXPECT_EQ(p.tags.items[2].value, std::string("0\0"
                                               "12\0"
                                               "40",
                                               7));
  // Without an equals sign the whole word is the key and the value stays empty.
  EXPECT_EQ(p.tags.items[3].key, "Plain");
  EXPECT_EQ(p.tags.items[3].value, "");
}

TEST(Options, EveryTagWordHasItsKey) {
  // Most keys are the option word with capitals, but some differ: filename gives File, and year
  // and releasedate both give Year.
  const std::pair<const char*, const char*> words[] = {{"artist", "Artist"},
                                                       {"album", "Album"},
                                                       {"debutalbum", "Debut Album"},
                                                       {"publisher", "Publisher"},
                                                       {"conductor", "Conductor"},
                                                       {"title", "Title"},
                                                       {"subtitle", "Subtitle"},
                                                       {"track", "Track"},
                                                       {"comment", "Comment"},
                                                       {"composer", "Composer"},
                                                       {"copyright", "Copyright"},
                                                       {"publicationright", "Publicationright"},
                                                       {"filename", "File"},
                                                       {"recordlocation", "Record Location"},
                                                       {"recorddate", "Record Date"},
                                                       {"ean/upc", "EAN/UPC"},
                                                       {"year", "Year"},
                                                       {"releasedate", "Year"},
                                                       {"genre", "Genre"},
                                                       {"media", "Media"},
                                                       {"index", "Index"},
                                                       {"isrc", "ISRC"},
                                                       {"abstract", "Abstract"},
                                                       {"bibliography", "Bibliography"},
                                                       {"introplay", "Introplay"}};
  for (const auto& [word, key] : words) {
    // Each word gets a parse of its own, so two words with the same key cannot replace each
    // other's item.
    Parsed p = parse({std::string("--") + word, "v"});
    ASSERT_EQ(p.tags.items.size(), 1u) << word;
    EXPECT_EQ(p.tags.items[0].key, key);
    EXPECT_EQ(p.tags.items[0].value, "v");
  }
}

}  // namespace
}  // namespace varq::enc

// The manual pages against the programs: every option word a program accepts is documented as an
// option item of its page, every documented item is accepted, and the pages render cleanly.
//
// The accepted words are found without a second list to keep up to date: every string in this
// test's own executable (which links the programs' libraries, and so their option tables) is put
// to each program's own option matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/options.h"
#include "encoder/option_table.h"
#include "gain-scanner/level_args.h"
#include "support/test_support.h"

namespace {

using Matcher = std::function<std::optional<std::string>(const std::string& arg)>;

struct ProgramOptions {
  const char* program;
  Matcher match;                       // what an argument "--word" selects, or nothing
  std::vector<std::string> explicit_;  // accepted outside the matcher (help, first-argument words)
  std::vector<std::string> anchors;    // words the string scan must find, to show it works
};

std::optional<std::string> match_encoder(const std::string& arg) {
  if (arg.rfind("--", 0) != 0) return std::nullopt;
  const varq::enc::OptionEntry* e = varq::enc::find_option(arg.c_str() + 2);
  if (e == nullptr) return std::nullopt;
  return std::string(e->name);
}

std::optional<std::string> match_decoder(const std::string& arg) {
  varq::dec::OptionAction a{};
  if (!varq::dec::match_option(arg, a)) return std::nullopt;
  return std::to_string(int(a));
}

std::optional<std::string> match_levelscan(const std::string& arg) {
  if (varq::gain::parse_percentile(arg.c_str()).present) return "percentile";
  const varq::gain::LevelArg l = varq::gain::parse_level(arg);
  if (l.status != varq::gain::LevelArg::Status::Ok || l.mode == varq::gain::Mode::Set)
    return std::nullopt;
  return std::to_string(int(l.mode)) + (l.db_display ? "dB" : "") + (l.report ? "report" : "");
}

void PrintTo(const ProgramOptions& p, std::ostream* os) {
  *os << p.program;
}

const ProgramOptions kPrograms[] = {
    {"vqpenc",
     match_encoder,
     {"--help", "--longhelp", "-h", "-?", "-??", "--version"},
     {"verbose", "braindead", "tagfile", "ean/upc", "minSMR"}},
    {"vqpdec", match_decoder, {"--help", "-h", "-?", "--version"}, {"random", "raw-le", "noclip"}},
    {"levelscan", match_levelscan, {"--smart", "--tsv"}, {"auto", "listallreportdB"}},
    {"peakhist", [](const std::string&) { return std::optional<std::string>(); }, {}, {}},
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string page_path(const std::string& program) {
  return std::string(VARQ_SOURCE_DIR) + "/docs/man/" + program + ".1";
}

// Roff source line as plain text: font changes and quotes dropped, "\-" as "-".
std::string plain(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char c = line[i + 1];
      if (c == 'f' && i + 2 < line.size()) {
        i += 2;
        continue;
      }
      if (c == '-' || c == 'e') out += c == '-' ? '-' : '\\';
      ++i;
      continue;
    }
    if (line[i] != '"') out += line[i];
  }
  return out;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-';
}

// Option words ("--x" or "-x") named in the item tags of the OPTIONS section.
std::set<std::string> documented_options(const std::string& page) {
  std::set<std::string> words;
  std::istringstream lines(page);
  std::string line;
  bool in_options = false, tag_next = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH", 0) == 0) in_options = line.find("OPTIONS") != std::string::npos;
    if (!in_options) continue;
    if (line.rfind(".TP", 0) == 0) {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    const std::string text = plain(line);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '-' || (i > 0 && text[i - 1] != ' ' && text[i - 1] != ',')) continue;
      size_t end = i + 1;
      if (end < text.size() && text[end] == '-') ++end;
      while (end < text.size() && (is_word_char(text[end]) || text[end] == '?')) ++end;
      if (end > i + 2 || (end == i + 2 && text[i + 1] != '-'))
        words.insert(text.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// Every text that could be a string literal of a linked option table: the word-like tail of
// each zero-terminated run, with all its suffixes (the linker may share a literal's tail).
const std::set<std::string>& executable_words() {
  static const std::set<std::string> words = [] {
    std::set<std::string> out;
    const std::string image = read_text("/proc/self/exe");
    constexpr size_t kLongest = 32;
    for (size_t i = 0; i < image.size(); ++i) {
      if (image[i] != '\0' || i == 0) continue;
      size_t start = i;
      while (start > 0 && i - start < kLongest && is_word_char(image[start - 1])) --start;
      for (size_t s = start; s < i; ++s) out.insert(image.substr(s, i - s));
    }
    return out;
  }();
  return words;
}

// The shortest start of `word` that already selects what the whole word selects.
std::string shortest_form(const Matcher& match, const std::string& word) {
  const std::optional<std::string> full = match("--" + word);
  for (size_t n = 1; n < word.size(); ++n)
    if (match("--" + word.substr(0, n)) == full) return word.substr(0, n);
  return word;
}

class ManPage : public ::testing::TestWithParam<ProgramOptions> {};

TEST_P(ManPage, DocumentsEveryAcceptedOption) {
  const ProgramOptions& p = GetParam();
  const std::string page = read_text(page_path(p.program));
  ASSERT_FALSE(page.empty()) << page_path(p.program);
  const std::set<std::string> documented = documented_options(page);
  for (const std::string& word : executable_words()) {
    const std::optional<std::string> action = p.match("--" + word);
    if (!action) continue;
    // A documented word covers this one when it selects the same and starts with its shortest
    // accepted form (so "--stdin" is covered by "--start" for a program matching on "st").
    const std::string shortest = shortest_form(p.match, word);
    const bool covered = std::any_of(documented.begin(), documented.end(), [&](const auto& d) {
      return d.rfind("--" + shortest, 0) == 0 && p.match(d) == action;
    });
    EXPECT_TRUE(covered) << p.program << " accepts --" << word
                         << " but its page has no item for it";
  }
  for (const std::string& word : p.explicit_)
    EXPECT_TRUE(documented.count(word)) << p.program << " accepts " << word << ", not in its page";
}

TEST_P(ManPage, DocumentsOnlyAcceptedOptions) {
  const ProgramOptions& p = GetParam();
  for (const std::string& word : documented_options(read_text(page_path(p.program)))) {
    const bool accepted = p.match(word) || std::find(p.explicit_.begin(), p.explicit_.end(),
                                                     word) != p.explicit_.end();
    EXPECT_TRUE(accepted) << p.program << "'s page documents " << word
                          << ", which it does not accept";
  }
}

TEST_P(ManPage, OptionScanFindsTheTable) {
  const ProgramOptions& p = GetParam();
  for (const std::string& word : p.anchors) {
    EXPECT_TRUE(executable_words().count(word)) << word;
    EXPECT_TRUE(p.match("--" + word)) << word;
  }
}

TEST_P(ManPage, HasTheUsualSections) {
  const std::string page = read_text(page_path(GetParam().program));
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS",
                              ".SH ENVIRONMENT", ".SH EXAMPLES", ".SH SEE ALSO"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
}

TEST_P(ManPage, RendersWithoutWarnings) {
  if (!varq::test::have_tool("groff")) GTEST_SKIP() << "groff is not installed";
  const varq::test::RunResult r =
      varq::test::run({"groff", "-man", "-ww", "-z", page_path(GetParam().program)});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace

/*
 * Builds the script report as tab-separated lines of six columns: name, four values and a result
 * word. The name is escaped and the values reuse the text forms of the tag items.
 */
#include "gain-scanner/tsv_report.h"

#include <cstdio>
#include <string>

#include "gain-scanner/gain_tag.h"

namespace varq::gain {
namespace {

const char* result_word(FileResult r) {
  switch (r) {
    case FileResult::ok:
      return "ok";
    case FileResult::skipped:
      return "skipped";
    case FileResult::failed:
      return "failed";
    case FileResult::not_decoded:
      return "not-decoded";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new result lacks a word.
  return "failed";
}

// Tabs and line ends in a name would break the columns; a backslash escapes them.
std::string field_text(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    // The backslash itself is doubled so that a reader can undo the escapes: a real tab becomes
    // \t, while a backslash followed by t becomes \\t.
    switch (*p) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

// The number alone, as the tag's "-4.96 dB" holds it.
std::string gain_number(int16_t hundredths) {
  std::string text = gain_item_text(hundredths);
  // For "-4.96 dB" the space is at 5, which leaves "-4.96".
  return text.substr(0, text.find(' '));
}

}  // namespace

void print_tsv_heading() {
  std::printf("file\ttitle_gain_db\ttitle_peak\talbum_gain_db\talbum_peak\tresult\n");
}

void print_tsv_row(const char* name, const StoredValues* v, FileResult result) {
  std::string line = field_text(name);
  if (v != nullptr) {
    line += "\t" + gain_number(v->titleGain) + "\t" + peak_item_text(v->titlePeak) + "\t" +
            gain_number(v->albumGain) + "\t" + peak_item_text(v->albumPeak);
  } else {
    // Four tabs open the four empty value columns; the fifth, before the result, is added by the
    // printf below.
    line += "\t\t\t\t";
  }
  std::printf("%s\t%s\n", line.c_str(), result_word(result));
  std::fflush(stdout);
}

}  // namespace varq::gain

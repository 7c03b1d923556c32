#include "clip-statistics/plot_script.h"

#include <cstdio>

namespace varq::clip {
namespace {

// gnuplot 5 dropped "set data style" and no longer grows the canvas with "set size", so the
// old 1.6-fold enlargement of its 640x480 image is asked of the terminal instead. The image is
// PNG: cairo's terminal where gnuplot has it (its fonts fall back to one that has the glyphs,
// CJK names included), else the one of libgd.
constexpr const char* kScriptHead =
    "set tics out\n"
    "set key bottom right\n"
    "\n"
    "set xtics mirror\n"
    "set ytics mirror\n"
    "\n"
    "set xtics -10, 1, 10\n"
    "set ytics (\"32768\" 32768, \"24576\" 24576, \"16384\" 16384, \"8192\" 8192, \"0\" 0, "
    "\"-8192\" -8192, \"-16384\" -16384, \"-24576\" -24576, \"-32768\" -32768)\n"
    "set xrange[-5.5:5.5]\n"
    "set yrange[-32768:32768]\n"
    "\n"
    "set xlabel \"Sigma\"\n"
    "set ylabel \"Sample\"\n"
    "\n"
    "set style data lines\n"
    "\n"
    "set size 1, 1\n"
    "if (strstrt(GPVAL_TERMINALS, \"pngcairo\") > 0) {\n"
    "  set terminal pngcairo size 1024, 768\n"
    "} else {\n"
    "  set terminal png size 1024, 768\n"
    "}\n"
    "\n";

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Inside a double-quoted gnuplot string only the quote, the backslash, backquotes (shell
// commands) and control bytes act; everything else, UTF-8 included, is kept so that the
// legend, which shows the literal as written, reads like the file name.
bool passes_unescaped(unsigned char c) {
  return c >= 0x20 && c != 0x7f && c != '"' && c != '\\' && c != '`';
}

// gnuplot reads a name starting with "<" as a command to run, and "-", "+" or "/" would name
// something other than the data file below the results folder. Letters beyond ASCII (a name
// in CJK) act as nothing.
bool needs_folder_prefix(std::string_view stem) {
  if (stem.empty()) return false;
  unsigned char first = static_cast<unsigned char>(stem.front());
  return !(ascii_alnum(first) || first == '_' || first == '.' || first >= 0x80);
}

}  // namespace

std::string gnuplot_file_literal(std::string_view stem) {
  // Octal escapes keep the active bytes out of the script text while the string value stays
  // the same.
  std::string literal = "\"";
  if (needs_folder_prefix(stem)) literal += "./";
  for (char c : stem) {
    unsigned char u = static_cast<unsigned char>(c);
    if (passes_unescaped(u)) {
      literal += c;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", u);
    literal += escape;
  }
  return literal + "\"";
}

std::string plot_script_text(std::span<const std::string> stems, bool with_output) {
  std::string text = kScriptHead;
  text += std::string("set title \"") + kPlotName + "\"\n";
  if (with_output) text += std::string("set output \"") + kPlotName + ".png\"\n";
  text += "plot";
  const char* separator = " ";
  for (const std::string& stem : stems) {
    text += separator + gnuplot_file_literal(stem);
    separator = ", ";
  }
  return text + "\n";
}

}  // namespace varq::clip

#include "common/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varq {
namespace {

// The one process-wide switch of all console output.
signed char& silence_flag() {
  static signed char flag = 0;
  return flag;
}

void write_piece(const char* data, size_t length) {
  // Errors are ignored: there is nowhere left to report them.
  ssize_t ignored = ::write(STDERR_FILENO, data, length);
  (void)ignored;
}

void write_terminal(const char* text, size_t length) {
  const char* piece = text;
  const char* end = text + length;
  while (const char* line_feed =
             static_cast<const char*>(std::memchr(piece, '\n', size_t(end - piece)))) {
    write_piece(piece, size_t(line_feed - piece));
    write_piece("\r\n", 2);
    piece = line_feed + 1;
  }
  write_piece(piece, size_t(end - piece));
}

// The line under log rules, as a terminal would hold it. Text before `written` is already out
// (a question waiting for its answer must be seen at once).
struct LogLine {
  char text[kConsoleBufferSize];
  size_t length = 0;
  size_t cursor = 0;
  size_t written = 0;
  bool rewritten = false;  // a "\r" came since the last line feed
  bool replacing = false;  // the text after a "\r" replaces the line, it does not overtype it
};

LogLine& log_line() {
  static LogLine line;
  return line;
}

ConsoleRules& rules_state() {
  static ConsoleRules rules = ConsoleRules::kTerminal;
  return rules;
}

void put_rest(LogLine& line, bool end_of_line) {
  size_t end = line.length;
  if (end_of_line)
    while (end > line.written && line.text[end - 1] == ' ') --end;
  if (end > line.written) write_piece(line.text + line.written, end - line.written);
  if (end_of_line) {
    write_piece("\n", 1);
    line.length = line.cursor = line.written = 0;
    line.rewritten = line.replacing = false;
  } else {
    line.written = line.length;
  }
}

void carriage_return(LogLine& line) {
  // What is out cannot be rewritten; the rewrite goes on a line of its own.
  if (line.written > 0) put_rest(line, true);
  line.cursor = 0;
  line.rewritten = true;
  line.replacing = true;
}

void put_char(LogLine& line, char c) {
  if (line.replacing) {
    // Residue of a longer line (a message after a progress line) would garble a log.
    line.length = line.cursor;
    line.replacing = false;
  }
  if (line.cursor >= sizeof line.text) return;
  line.text[line.cursor++] = c;
  line.length = std::max(line.length, line.cursor);
}

// Skips an escape sequence starting at text[i] (the ESC); returns the index behind it.
size_t skip_escape(const char* text, size_t i, size_t length) {
  if (i + 1 >= length) return length;
  if (text[i + 1] != '[') return i + 2;
  size_t j = i + 2;
  while (j < length && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
  return std::min(j + 1, length);
}

void write_log(const char* text, size_t length) {
  LogLine& line = log_line();
  for (size_t i = 0; i < length;) {
    const char c = text[i];
    if (c == '\x1b') {
      i = skip_escape(text, i, length);
      continue;
    }
    if (c == '\n')
      put_rest(line, true);
    else if (c == '\r')
      carriage_return(line);
    else
      put_char(line, c);
    ++i;
  }
  if (!line.rewritten) put_rest(line, false);
}

}  // namespace

int console_message(const char* format, ...) {
  char text[kConsoleBufferSize];
  va_list args;
  va_start(args, format);
  const int count = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (count < 0) return count;
  if (silence_flag() != 0) return count;

  const size_t length = std::strlen(text);  // cut at the buffer when the text did not fit
  if (rules_state() == ConsoleRules::kLog)
    write_log(text, length);
  else
    write_terminal(text, length);
  return count;
}

void set_console_silent(int value) {
  silence_flag() = static_cast<signed char>(value & 0xFF);
}

int console_silent() {
  return silence_flag();
}

void console_end_line() {
  LogLine& line = log_line();
  bool blank = true;
  for (size_t i = line.written; i < line.length; ++i) blank = blank && line.text[i] == ' ';
  if (line.length > 0 && !(blank && line.written == 0)) put_rest(line, true);
  line.length = line.cursor = line.written = 0;
  line.rewritten = line.replacing = false;
}

void console_show_line() {
  LogLine& line = log_line();
  if (rules_state() != ConsoleRules::kLog || silence_flag() != 0) return;
  put_rest(line, false);
  line.rewritten = line.replacing = false;
}

void set_console_rules(ConsoleRules rules) {
  if (rules != rules_state()) console_end_line();
  rules_state() = rules;
}

ConsoleRules console_rules() {
  return rules_state();
}

bool console_is_terminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

void choose_console_rules() {
  static const bool registered = std::atexit(console_end_line) == 0;
  (void)registered;
  set_console_rules(console_is_terminal() ? ConsoleRules::kTerminal : ConsoleRules::kLog);
}

}  // namespace varq

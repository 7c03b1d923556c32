#include "common/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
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
  const char* piece = text;
  const char* end = text + length;
  while (const char* line_feed =
             static_cast<const char*>(std::memchr(piece, '\n', size_t(end - piece)))) {
    write_piece(piece, size_t(line_feed - piece));
    write_piece("\r\n", 2);
    piece = line_feed + 1;
  }
  write_piece(piece, size_t(end - piece));
  return count;
}

void set_console_silent(int value) {
  silence_flag() = static_cast<signed char>(value & 0xFF);
}

int console_silent() {
  return silence_flag();
}

}  // namespace varq

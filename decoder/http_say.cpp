// Console output for the HTTP messages.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "decoder/http_input.h"

namespace varq::dec::http {

// Text beyond 3599 characters is cut off, while the returned count is vsnprintf's length for the
// uncut text.
int say(const char* format, ...) {
  char text[3600];
  va_list args;
  va_start(args, format);
  const int count = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char* pos = text;
  // Line feeds go out as CR LF: "a\nb" is written as "a", CR LF, "b".
  while (const char* lf = std::strchr(pos, '\n')) {
    (void)!::write(2, pos, static_cast<std::size_t>(lf - pos));
    (void)!::write(2, "\r\n", 2);
    pos = lf + 1;
  }
  (void)!::write(2, pos, std::strlen(pos));
  return count;
}

}  // namespace varq::dec::http

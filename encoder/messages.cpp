/*
 * Formats each message into a fixed buffer, cutting longer text, and hands it to the shared
 * console code, whose silent flag say obeys and ask lifts for a moment.
 */
#include "encoder/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "common/console.h"

namespace varq::enc {

void say(const char* format, ...) {
  if (console_silent() != 0) return;
  char text[kConsoleBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed as an argument, so a percent sign in the finished text is not read as a format.
  console_message("%s", text);
}

void ask(const char* format, ...) {
  char text[kConsoleBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The old state is put back afterwards, so one question does not end the silence.
  const int silent = console_silent();
  set_console_silent(0);
  console_message("%s", text);
  console_show_line();
  set_console_silent(silent);
}

void set_messages_silent(bool silent) {
  set_console_silent(silent ? 1 : 0);
}

bool messages_silent() {
  return console_silent() != 0;
}

void redirect_messages(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::dup2(fd, 2);
  ::close(fd);
  choose_console_rules();
}

void messages_to_stdout() {
  std::fflush(stdout);
  ::dup2(1, 2);
}

}  // namespace varq::enc

#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "encoder/command_line.h"

namespace varq::enc {

namespace {

// One byte with the terminal (if any) switched to single keys without echo for the read.
int read_one_byte() {
  termios saved{};
  const bool tty = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw);
  }
  unsigned char byte = 0;
  const ssize_t n = ::read(0, &byte, 1);
  if (tty) ::tcsetattr(0, TCSANOW, &saved);
  return n == 1 ? byte : -1;
}

}  // namespace

int read_key() {
  std::fflush(stdout);
  for (;;) {
    const int byte = read_one_byte();
    if (byte < 0) return 0;  // end of input answers "no"
    if (byte > 32) return byte;
  }
}

}  // namespace varq::enc

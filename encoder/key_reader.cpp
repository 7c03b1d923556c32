#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "encoder/command_line.h"

namespace varq::enc {

namespace {

// A signal that ends the program during the read must not leave the user's terminal without
// echo, so its handler puts the saved mode back before the signal takes its usual effect.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
termios g_saved_mode{};

void restore_and_reraise(int sig) {
  ::tcsetattr(0, TCSANOW, &g_saved_mode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Single keys without echo on the terminal for as long as it lives.
class SingleKeyMode {
 public:
  SingleKeyMode() {
    active_ = ::isatty(0) && ::tcgetattr(0, &g_saved_mode) == 0;
    if (!active_) return;
    struct sigaction on_signal {};
    on_signal.sa_handler = restore_and_reraise;
    sigemptyset(&on_signal.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &on_signal, nullptr);
    }
    termios raw = g_saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw);
  }
  ~SingleKeyMode() {
    if (!active_) return;
    ::tcsetattr(0, TCSANOW, &g_saved_mode);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

 private:
  bool active_ = false;
  struct sigaction previous_[std::size(kEndingSignals)]{};
};

int read_one_byte() {
  const SingleKeyMode mode;
  unsigned char byte = 0;
  const ssize_t n = ::read(0, &byte, 1);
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

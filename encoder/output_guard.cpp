/*
 * Deletes a temporary file when SIGINT, SIGTERM or SIGHUP ends the process. guard_temp_file stores
 * the path in static storage and installs the handler; release_temp_file puts the earlier handlers
 * back and leaves the file alone. Both work with the three signals blocked, and g_armed tells them
 * and the handler whether a path is held.
 */
#include "encoder/output_guard.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace varq::enc {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Process-wide, as signals are: the handler can only reach static storage.
char g_path[PATH_MAX + 1];
volatile sig_atomic_t g_armed = 0;
struct sigaction g_previous[std::size(kEndingSignals)];

void remove_and_reraise(int sig) {
  if (g_armed != 0) ::unlink(g_path);
  // The signal raised below stays blocked until this handler returns, then takes its default
  // action.
  g_armed = 0;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Signals are held while the path and the handlers change, so that none sees half of it.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kEndingSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

void guard_temp_file(const char* path) {
  if (std::strlen(path) > PATH_MAX) return;
  const HeldSignals held;
  // Without this, g_previous would record remove_and_reraise as the earlier handler. The nested
  // HeldSignals restores a mask that still blocks the signals.
  if (g_armed != 0) release_temp_file();
  std::strcpy(g_path, path);
  g_armed = 1;
  struct sigaction on_signal {};
  on_signal.sa_handler = remove_and_reraise;
  sigemptyset(&on_signal.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &on_signal, nullptr);
  }
}

void release_temp_file() {
  const HeldSignals held;
  if (g_armed == 0) return;
  g_armed = 0;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
}

}  // namespace varq::enc

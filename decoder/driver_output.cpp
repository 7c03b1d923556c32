// vqpdec's outputs: created only for a recognised stream, never over an input, an earlier output
// of the run or (without a yes or --overwrite) an existing file, and put in place only complete.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/console.h"
#include "decoder/driver_run.h"

namespace varq::dec {
namespace {

constexpr std::size_t kPathLenMax = 260;

termios g_saved_mode{};

// A signal during the question must not leave the terminal without echo.
extern "C" void restore_mode_and_reraise(int sig) {
  ::tcsetattr(0, TCSANOW, &g_saved_mode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// One key from the terminal without echo; 0 when there is no answer (end of input).
int read_key() {
  if (::tcgetattr(0, &g_saved_mode) != 0) return 0;
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous[4]{};
  struct sigaction on_signal {};
  on_signal.sa_handler = restore_mode_and_reraise;
  sigemptyset(&on_signal.sa_mask);
  for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &on_signal, &previous[i]);
  termios t = g_saved_mode;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(0, TCSANOW, &t);
  int key = 0;
  for (unsigned char byte = 0; ::read(0, &byte, 1) == 1;) {
    if (byte > 32) {
      key = byte;
      break;
    }
  }
  ::tcsetattr(0, TCSANOW, &g_saved_mode);
  for (int i = 0; i < 4; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  return key;
}

// As vqpenc asks; without a person to answer (standard input is no terminal or is the stream)
// the file is kept.
bool may_replace(const Run& r, const std::string& file) {
  if (r.settings.overwrite || !is_existing_file(file)) return true;
  if (r.input_is_stdin || !::isatty(0) || !::isatty(2) || console_silent()) {
    console_message("\nvqpdec: Output file '%s' already exists; --overwrite replaces it\n",
                    file.c_str());
    return false;
  }
  console_message("\nvqpdec: Output file '%s' already exists, overwrite (Y/n)? ", file.c_str());
  const int key = read_key();
  if (key == 'Y' || key == 'y') {
    console_message(" YES\n");
    return true;
  }
  console_message("No!!!\n\n*** Canceled overwrite ***\n");
  return false;
}

// Creates an output file: kGoOn, or `refused` when it may not be written, or 3.
int create_file(Run& r, const std::string& file, int refused) {
  if (r.input_id.known && identity_of_name(file) == r.input_id) {
    console_message("\nvqpdec: Can't create output file '%s': it is the input file '%s'\n",
                    file.c_str(), r.input.c_str());
    return refused;
  }
  if (!may_replace(r, file)) return refused;
  OutputTarget& out = r.out;
  out.fd = out.file.open(file);
  if (out.fd < 0) {
    const int error = errno;
    console_message("\nvqpdec: Can't create output file '%s': %s\n", file.c_str(),
                    std::strerror(error));
    return kOutputFailed;
  }
  if (::isatty(out.fd)) {
    console_message("\nvqpdec: '%s' is a terminal; name an output file or redirect it\n",
                    file.c_str());
    return 1;
  }
  out.file_name = file;
  return kGoOn;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The output's header, in the format it keeps to its end whatever options follow.
void start_output(OutputTarget& out, const DriverSettings& s, uint32_t rate) {
  out.format = s.format;
  out.format.floats = s.float_samples;
  out.rate = rate;
  (void)write_header(out.fd, out.format, rate, kUnknownLength);
}

bool format_possible(const DriverSettings& s) {
  if (!s.float_samples || s.format.header != HeaderKind::aiff) return true;
  console_message("\nvqpdec: --float writes WAVE or RAW files, not AIFF\n");
  return false;
}

int open_directory_file(Run& r, const StreamHeader& h) {
  OutputTarget& out = r.out;
  const std::string base = base_name(r.input);
  const char* ext = r.settings.format.extension;
  if (out.name.size() + 1 + base.size() + 1 + std::strlen(ext) > kPathLenMax) {
    console_message(
        "vqpdec:\tTarget buffer for new file name too short,\n\tincrease PATHLEN_MAX and "
        "recompile\n\a");
    return 4;
  }
  const std::string sep = out.name.ends_with('/') ? "" : "/";
  const std::string file = out.name + sep + base + "." + ext;
  if (const auto earlier = r.written.find(file); earlier != r.written.end()) {
    console_message("\nvqpdec: '%s' not decoded: its output '%s' holds '%s' of this run\n",
                    r.input.c_str(), file.c_str(), earlier->second.c_str());
    return kSkipInput;
  }
  if (const int code = create_file(r, file, kSkipInput); code != kGoOn) return code;
  out.pairs = 0;
  start_output(out, r.settings, h.sampleRate);
  console_message("         to file '%s'\n", file.c_str());
  return kGoOn;
}

// A second stream goes into a started output only at the rate its header already states.
int check_rate(const Run& r, const StreamHeader& h) {
  if (h.sampleRate == r.out.rate) return kGoOn;
  const std::string shown = r.out.mode == OutputMode::file_started ? r.out.name : "<stdout>";
  console_message("\nvqpdec: '%s' not decoded: %g kHz, while '%s' holds %g kHz\n", r.input.c_str(),
                  h.sampleRate * 0.001, shown.c_str(), r.out.rate * 0.001);
  return kSkipInput;
}

bool write_failed(Run& r) {
  const int e = take_write_error();
  if (e == 0) return false;
  r.out.write_error = e;
  if (r.out.fd == 1)
    console_message("\nvqpdec: Can't write to <stdout>: %s\n", std::strerror(e));
  else
    console_message("\nvqpdec: Can't write output file '%s': %s\n", r.out.file_name.c_str(),
                    std::strerror(e));
  r.out.file.discard();
  return true;
}

// The final header and the file put in place of its target.
int complete_file(Run& r, uint32_t rate) {
  OutputTarget& out = r.out;
  if (!rewrite_header(out.fd, out.format, rate, out.pairs) && write_failed(r)) return kOutputFailed;
  out.fd = -1;
  if (!out.file.commit()) {
    const int e = errno;
    console_message("\nvqpdec: Can't write output file '%s': %s\n", out.file_name.c_str(),
                    std::strerror(e));
    return kOutputFailed;
  }
  return kGoOn;
}

}  // namespace

bool output_is_input(const Run& r) {
  const OutputMode m = r.out.mode;
  if (m != OutputMode::file_new && m != OutputMode::file_started) return false;
  return r.input_id.known && r.target == r.input_id;
}

int prepare_output(Run& r, const StreamHeader& h) {
  OutputTarget& out = r.out;
  if (!format_possible(r.settings)) return 1;
  switch (out.mode) {
    case OutputMode::directory:
      return open_directory_file(r, h);
    case OutputMode::file_new:
      if (const int code = create_file(r, out.name, kOutputFailed); code != kGoOn) return code;
      start_output(out, r.settings, h.sampleRate);
      out.mode = OutputMode::file_started;
      console_message("         to file '%s'\n", out.name.c_str());
      return kGoOn;
    case OutputMode::file_started:
      if (check_rate(r, h) != kGoOn) return kSkipInput;
      console_message("         to file '%s'\n", out.name.c_str());
      return kGoOn;
    case OutputMode::stdout_new:
      start_output(out, r.settings, h.sampleRate);
      out.mode = OutputMode::stdout_started;
      console_message("         to <stdout>%s\n", out.suffix);
      return kGoOn;
    case OutputMode::stdout_started:
      if (check_rate(r, h) != kGoOn) return kSkipInput;
      console_message("         to <stdout>%s\n", out.suffix);
      return kGoOn;
    case OutputMode::null_device:
      out.format = r.settings.format;
      out.format.floats = r.settings.float_samples;
      console_message("         to device %s%s\n", out.name.c_str(), out.suffix);
      return kGoOn;
  }
  return kGoOn;
}

int end_of_input(Run& r, uint64_t pairs, uint32_t rate) {
  OutputTarget& out = r.out;
  if (write_failed(r)) return kOutputFailed;
  out.pairs += pairs;
  out.last_rate = rate;
  if (out.mode != OutputMode::directory) return kGoOn;
  r.written[out.file_name] = r.input;
  return complete_file(r, rate);
}

int input_read_failed(Run& r, int error) {
  console_message("\nvqpdec: Can't read input file '%s': %s\n", r.input.c_str(),
                  std::strerror(error));
  r.input_failed = true;
  OutputTarget& out = r.out;
  // What was decoded in front of a failing disk is no finished file: the one being written is
  // dropped and its target left as it was.
  if (out.mode == OutputMode::directory) {
    out.file.discard();
    return kGoOn;
  }
  if (out.mode == OutputMode::file_started) {
    out.file.discard();
    out.mode = OutputMode::null_device;  // nothing more goes into the dropped file
    return kSomeInputFailed;
  }
  return kGoOn;
}

int finish_output(Run& r, int code) {
  OutputTarget& out = r.out;
  if (out.mode == OutputMode::file_started) {
    const int failed = complete_file(r, out.last_rate);
    return failed == kGoOn ? code : failed;
  }
  if (out.mode == OutputMode::stdout_started) {
    if (!rewrite_header(out.fd, out.format, out.last_rate, out.pairs) && write_failed(r))
      return kOutputFailed;
    // A file behind the redirection reports a late failure (NFS, a full quota) only here.
    if (::close(1) != 0 && errno != EINTR) {
      console_message("\nvqpdec: Can't write to <stdout>: %s\n", std::strerror(errno));
      return kOutputFailed;
    }
  }
  out.file.discard();  // created, but no stream came
  return code;
}

}  // namespace varq::dec

#include "decoder/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/file_list.h"
#include "common/version.h"
#include "decoder/http_input.h"
#include "decoder/options.h"
#include "decoder/output_target.h"

namespace varq::dec {
namespace {

constexpr std::size_t kPathLenMax = 260;
constexpr int kGoOn = -1;
constexpr int kSomeInputFailed = 2;

struct Run {
  std::vector<std::string> args;  // without the program name
  std::size_t end = 0;            // arguments from here on were taken as the output
  DriverSettings settings;
  OutputTarget out;
  DecoderRun decoder;
  std::string input;          // the input being decoded
  uint32_t rate = 44100;      // its provisional sampling rate
  int stop_code = kGoOn;      // why the output could not be made ready
  bool input_failed = false;  // an input was rejected or ended early
};

bool is_directory(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A last argument that starts with "-" is a mistyped command line, never a file to create.
int refuse_option_as_output(const Run& r) {
  const std::string& last = r.args.back();
  OptionAction action{};
  OptionAction before{};
  const bool value_of = r.args.size() >= 2 && match_option(r.args[r.args.size() - 2], before) &&
                        value_word(before) != nullptr;
  if (match_option(last, action) && value_word(action) != nullptr)
    console_message("\nvqpdec: --%s x?\n\n", value_word(action));
  else if (value_of)
    console_message("\nvqpdec: no output named after '%s %s'\n", r.args[r.args.size() - 2].c_str(),
                    last.c_str());
  else if (match_option(last, action))
    console_message("\nvqpdec: no output named after the option '%s'\n", last.c_str());
  else
    console_message("\nvqpdec: unknown option '%s'\n", last.c_str());
  return 1;
}

// Decides the output from the last argument; nothing is created before a stream is recognised.
int choose_output(Run& r) {
  const std::string& last = r.args.back();
  OutputTarget& out = r.out;
  r.end = r.args.size() - 1;
  if (last == "-" || last == "/dev/stdout") {
    out.mode = OutputMode::stdout_new;
    out.fd = 1;
    if (r.args.size() < 2) r.end = r.args.size();
  } else if (last == "/dev/null") {
    out.mode = OutputMode::null_device;
    out.fd = kNullDevice;
    out.name = last;
    out.suffix = " (Null Device)";
  } else if (looks_like_input(last)) {
    out.mode = OutputMode::stdout_new;
    out.fd = 1;
    r.end = r.args.size();
  } else if (last.size() > 1 && last[0] == '-') {
    return refuse_option_as_output(r);
  } else {
    out.mode = is_directory(last) ? OutputMode::directory : OutputMode::file_new;
    out.name = last;
  }
  if (out.mode == OutputMode::stdout_new && ::isatty(1)) {
    console_message(
        "\nvqpdec: standard output is a terminal; name an output file or redirect it\n");
    return 1;
  }
  return kGoOn;
}

// "_" is shown as a blank and "%XX" (upper-case hex) as the byte it gives.
std::string display_name(const std::string& name) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::string s;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_') {
      s += ' ';
    } else if (name[i] == '%' && i + 2 < name.size() + 0 && hex(name[i + 1]) && hex(name[i + 2])) {
      s += static_cast<char>(value(name[i + 1]) * 16 + value(name[i + 2]));
      i += 2;
    } else {
      s += name[i];
    }
  }
  return s;
}

uint32_t provisional_rate(const InputSource& in) {
  static constexpr uint32_t kRates[4] = {44100, 48000, 37800, 32000};
  uint8_t head[28];
  if (!in.seekable || in.fd < 0 || ::pread(in.fd, head, sizeof head, 0) != sizeof head ||
      std::memcmp(head, "VQX", 3) != 0)
    return 44100;
  return kRates[head[10] & 3];
}

// Opens a file or URL input and prints its "decoding of" line. Exit code or kGoOn.
int open_input(const std::string& name, InputSource& in, uint32_t& rate) {
  rate = 44100;
  if (name == "-" || name == "/dev/stdin") {
    console_message("\nsetting input to binary...\n");
    console_message("\nOk!\n");
    attach_descriptor(in, 0, false);
    console_message("\ndecoding of <stdin>\n");
    return kGoOn;
  }
  const int fd = ::open(name.c_str(), O_RDONLY);
  const int open_error = errno;
  // Any name that is no file may be a URL, also one without a scheme ("host/path").
  const bool url = fd < 0;
  errno = 0;
  const int sock = url ? open_http_input(name.c_str()) : -1;
  // A server that never answered is the reason, not the missing file of that name.
  const int error = sock < 0 && errno == ETIMEDOUT ? ETIMEDOUT : open_error;
  if (fd < 0 && sock < 0) {
    // A password in a URL is never shown.
    const std::string shown = url ? url_for_display(name) : name;
    console_message("\nvqpdec: Can't open input file '%s': %s\n", shown.c_str(),
                    std::strerror(error));
    return 1;
  }
  attach_descriptor(in, fd >= 0 ? fd : sock, true);
  rate = provisional_rate(in);
  console_message("\ndecoding of file '");
  if (!console_silent()) {
    const std::string shown = display_name(url ? url_for_display(name) : name);
    (void)!::write(2, shown.data(), shown.size());
  }
  if (rate == 44100)
    console_message("'\n");
  else
    console_message("' (%g kHz)\n", rate * 0.001);
  return kGoOn;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates an output file for the recognised stream. Exit code or kGoOn.
int create_file(OutputTarget& out, const std::string& name) {
  out.fd = create_output(name);
  if (out.fd < 0) {
    const int error = errno;
    console_message("\nvqpdec: Can't create output file '%s': %s\n", name.c_str(),
                    std::strerror(error));
    return 3;
  }
  if (::isatty(out.fd)) {
    console_message("\nvqpdec: '%s' is a terminal; name an output file or redirect it\n",
                    name.c_str());
    return 1;
  }
  return kGoOn;
}

// The output's header, in the format it keeps to its end whatever options follow.
void start_output(OutputTarget& out, const OutputFormat& format, uint32_t rate) {
  out.format = format;
  (void)write_header(out.fd, format.header, rate, kUnknownLength);
}

// Creates or starts the output once the input is known to be a stream. Exit code or kGoOn.
int prepare_output(Run& r) {
  OutputTarget& out = r.out;
  const OutputFormat& fmt = r.settings.format;
  switch (out.mode) {
    case OutputMode::directory: {
      const std::string base = base_name(r.input);
      if (out.name.size() + 1 + base.size() + 1 + std::strlen(fmt.extension) > kPathLenMax) {
        console_message(
            "vqpdec:\tTarget buffer for new file name too short,\n\tincrease PATHLEN_MAX and "
            "recompile\n\a");
        return 4;
      }
      const std::string file = out.name + "/" + base + "." + fmt.extension;
      if (const int code = create_file(out, file); code != kGoOn) return code;
      out.pairs = 0;
      start_output(out, fmt, r.rate);
      console_message("         to file '%s'\n", file.c_str());
      break;
    }
    case OutputMode::file_new:
      if (const int code = create_file(out, out.name); code != kGoOn) return code;
      start_output(out, fmt, r.rate);
      out.mode = OutputMode::file_started;
      [[fallthrough]];
    case OutputMode::file_started:
      console_message("         to file '%s'\n", out.name.c_str());
      break;
    case OutputMode::stdout_new:
      start_output(out, fmt, r.rate);
      out.mode = OutputMode::stdout_started;
      [[fallthrough]];
    case OutputMode::stdout_started:
      console_message("         to <stdout>%s\n", out.suffix);
      break;
    case OutputMode::null_device:
      out.format = fmt;
      console_message("         to device %s%s\n", out.name.c_str(), out.suffix);
      break;
  }
  return kGoOn;
}

bool output_opened(void* context, const StreamHeader&, PcmSink& sink) {
  Run& r = *static_cast<Run*>(context);
  r.stop_code = prepare_output(r);
  sink.fd = r.out.fd;
  sink.big_endian = r.out.format.big_endian;
  return r.stop_code == kGoOn;
}

int decode_input(Run& r, const std::string& name) {
  InputSource in;
  if (const int code = open_input(name, in, r.rate); code != kGoOn) return code;
  r.input = name;
  OutputTarget& out = r.out;
  PcmSink sink{out.fd, out.format.big_endian, nullptr, output_opened, &r};
  const StreamResult res = decode_stream(r.decoder, in, r.settings.decode, sink);
  if (res.status == StreamStatus::stopped) return r.stop_code;
  if (res.status != StreamStatus::complete) r.input_failed = true;
  if (res.status == StreamStatus::rejected) return kGoOn;
  out.pairs += res.pairs;
  out.last_rate = res.sample_rate;
  if (out.mode == OutputMode::directory) {
    rewrite_header(out.fd, out.format, res.sample_rate, out.pairs);
    out.close_file();
  }
  return kGoOn;
}

// The arguments after position i (up to the output) in random order.
void shuffle_after(Run& r, std::size_t i) {
  const std::size_t first = i + 1;
  if (first >= r.end) return;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const std::size_t n = r.end - first;
  for (std::size_t k = first; k < r.end; ++k)
    std::swap(r.args[k], r.args[first + static_cast<std::size_t>(std::rand()) % n]);
}

void finish_output(Run& r) {
  OutputTarget& out = r.out;
  if (out.mode == OutputMode::file_started || out.mode == OutputMode::stdout_started)
    rewrite_header(out.fd, out.format, out.last_rate, out.pairs);
  out.close_file();
}

int argument_loop(Run& r) {
  for (std::size_t i = 0; i < r.end; ++i) {
    const std::string& a = r.args[i];
    OptionAction action{};
    if (!match_option(a, action)) {
      const int code = decode_input(r, a);
      if (code != kGoOn) return code;
      continue;
    }
    if (action == OptionAction::random) {
      shuffle_after(r, i);
    } else if (const char* word = value_word(action)) {
      if (i + 1 >= r.end) {
        console_message("\nvqpdec: --%s x?\n\n", word);
        return 1;
      }
      // Checked before the loop too, but --random may have moved a word into this place.
      if (!value_is_number(action, r.args[i + 1].c_str())) {
        console_message("\nvqpdec: %s: '%s' is not a number\n", a.c_str(), r.args[i + 1].c_str());
        return 1;
      }
      apply_option(action, r.args[++i].c_str(), r.settings);
    } else {
      apply_option(action, nullptr, r.settings);
    }
  }
  return r.input_failed ? kSomeInputFailed : 0;
}

bool asks_for_version(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--version") return true;
  return false;
}

}  // namespace

int run_vqpdec(int argc, const char* const* argv) {
  ExpandedArguments expanded = expand_arguments(argc, argv, kStreamExtensions);
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.args.assign(expanded.items.begin() + (expanded.items.empty() ? 0 : 1), expanded.items.end());
  if (asks_for_version(r.args)) {
    std::printf("vqpdec %s\n", project_version());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::string first = r.args.empty() ? "" : r.args[0];
  if (first != "--silent" && first != "--quiet") console_message(kBannerFormat, kBannerText);
  if (r.args.empty() || first == "-h" || first == "-?" || first == "--help") {
    console_message("%s", kHelpText);
    return 1;
  }
  init_decoder_run(r.decoder);
  int code = choose_output(r);
  if (code == kGoOn && check_arguments(std::span(r.args).first(r.end)) != 0) code = 1;
  if (code == kGoOn) {
    code = argument_loop(r);
    if (code == 0 || code == 1 || code == kSomeInputFailed) finish_output(r);
  }
  console_message("%s", overdrive_report(r.decoder.overdrive).c_str());
  return code;
}

}  // namespace varq::dec

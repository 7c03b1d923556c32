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
#include "decoder/driver_run.h"
#include "decoder/http_input.h"

namespace varq::dec {
namespace {

bool is_directory(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder is one with or without its slash. The last of several arguments that is a folder is
// the output folder, kept from the expansion into its streams.
std::vector<std::string> expand(int argc, const char* const* argv) {
  std::vector<std::string> words(argv, argv + argc);
  const bool output_folder = words.size() > 2 && is_directory(words.back());
  std::string folder;
  if (output_folder) {
    folder = words.back();
    words.pop_back();
  }
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!words[i].ends_with('/') && !words[i].starts_with("-") && is_directory(words[i]))
      words[i] += '/';
  std::vector<const char*> pointers;
  for (const std::string& w : words) pointers.push_back(w.c_str());
  ExpandedArguments e =
      expand_arguments(static_cast<int>(pointers.size()), pointers.data(), kStreamExtensions);
  if (output_folder) e.items.push_back(folder);
  return std::move(e.items);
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
  } else if (r.args.size() >= 2 && is_directory(last)) {
    out.mode = OutputMode::directory;
    out.name = last;
  } else if (looks_like_input(last)) {
    out.mode = OutputMode::stdout_new;
    out.fd = 1;
    r.end = r.args.size();
  } else if (last.size() > 1 && last[0] == '-') {
    return refuse_option_as_output(r);
  } else {
    out.mode = OutputMode::file_new;
    out.name = last;
    r.target = identity_of_name(last);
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

// A guess for the first header and the message, made before decoding. pread leaves the file
// position alone, so the decoder still starts at the first byte. Inputs that cannot seek, are
// shorter than 28 bytes or lack the "VQX" mark get 44100.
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
  in.fd = -1;
  if (name == "-" || name == "/dev/stdin") {
    console_message("\nsetting input to binary...\n");
    console_message("\nOk!\n");
    attach_descriptor(in, 0, false);
    console_message("\ndecoding of <stdin>\n");
    return kGoOn;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const int open_error = errno;
  // Any name that is no file may be a URL, also one without a scheme ("host/path").
  const bool url = fd < 0;
  errno = 0;
  std::unique_ptr<http::HttpStream> body = url ? open_http_input(name.c_str()) : nullptr;
  // A server that never answered is the reason, not the missing file of that name.
  const int error = !body && errno == ETIMEDOUT ? ETIMEDOUT : open_error;
  if (fd < 0 && !body) {
    // A password in a URL is never shown.
    const std::string shown = url ? url_for_display(name) : name;
    console_message("\nvqpdec: Can't open input file '%s': %s\n", shown.c_str(),
                    std::strerror(error));
    return 1;
  }
  if (fd >= 0)
    attach_descriptor(in, fd, true);
  else
    in.stream = std::move(body);
  rate = provisional_rate(in);
  console_message("\ndecoding of file '");
  if (!console_silent()) {
    const std::string shown = display_name(url ? url_for_display(name) : name);
    // A log gets the name through the console's filter like every other text.
    if (console_rules() == ConsoleRules::kLog)
      console_message("%s", shown.c_str());
    else
      (void)!::write(2, shown.data(), shown.size());
  }
  if (rate == 44100)
    console_message("'\n");
  else
    console_message("' (%g kHz)\n", rate * 0.001);
  return kGoOn;
}

bool output_opened(void* context, const StreamHeader& header, PcmSink& sink) {
  Run& r = *static_cast<Run*>(context);
  r.stop_code = prepare_output(r, header);
  sink.fd = r.out.fd;
  sink.big_endian = r.out.format.big_endian;
  sink.floats = r.out.format.floats;
  return r.stop_code == kGoOn;
}

int decode_input(Run& r, const std::string& name) {
  InputSource in;
  if (const int code = open_input(name, in, r.rate); code != kGoOn) return code;
  r.input = name;
  r.input_is_stdin = name == "-" || name == "/dev/stdin";
  r.input_id = identity_of_descriptor(in.fd);
  if (output_is_input(r)) {
    console_message("\nvqpdec: Can't create output file '%s': it is the input file '%s'\n",
                    r.out.name.c_str(), name.c_str());
    return kOutputFailed;
  }
  OutputTarget& out = r.out;
  PcmSink sink{out.fd, out.format.big_endian, nullptr, output_opened, &r};
  const StreamResult res = decode_stream(r.decoder, in, r.settings.decode, sink);
  if (res.status == StreamStatus::stopped) {
    if (r.stop_code != kSkipInput) return r.stop_code;
    r.input_failed = true;
    return kGoOn;
  }
  if (res.status != StreamStatus::complete) r.input_failed = true;
  if (in.read_error != 0) return input_read_failed(r, in.read_error);
  if (res.status == StreamStatus::rejected) return kGoOn;
  return end_of_input(r, res.pairs, res.sample_rate);
}

// The arguments after position i (up to the output) in random order.
void shuffle_after(Run& r, std::size_t i) {
  const std::size_t first = i + 1;
  // Also keeps n above zero for the modulo below.
  if (first >= r.end) return;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const std::size_t n = r.end - first;
  for (std::size_t k = first; k < r.end; ++k)
    std::swap(r.args[k], r.args[first + static_cast<std::size_t>(std::rand()) % n]);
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
  const std::vector<std::string> expanded = expand(argc, argv);
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.args.assign(expanded.begin() + (expanded.empty() ? 0 : 1), expanded.end());
  if (asks_for_version(r.args)) {
    std::printf("vqpdec %s\n", project_version());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::string first = r.args.empty() ? "" : r.args[0];
  const bool help = r.args.empty() || first == "-h" || first == "-?" || first == "--help";
  // The help is the text as written wherever it goes; everything else reads as a log when
  // standard error is no terminal: no escapes, and one line for each progress display.
  if (!help) choose_console_rules();
  if (first != "--silent" && first != "--quiet") console_message(kBannerFormat, kBannerText);
  if (help) {
    console_message("%s", kHelpText);
    return 1;
  }
  init_decoder_run(r.decoder);
  int code = choose_output(r);
  if (code == kGoOn && check_arguments(std::span(r.args).first(r.end)) != 0) code = 1;
  if (code == kGoOn) {
    code = argument_loop(r);
    if (code == 0 || code == 1 || code == kSomeInputFailed) code = finish_output(r, code);
  }
  console_message("%s", overdrive_report(r.decoder.overdrive).c_str());
  return code;
}

}  // namespace varq::dec

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/version.h"
#include "encoder/driver.h"
#include "encoder/messages.h"

namespace varq::enc {

namespace {

constexpr const char* kBannerVersion = "1.15v";

bool is_any(const char* arg, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (std::strcmp(arg, w) == 0) return true;
  return false;
}

int print_help(bool long_help) {
  EncoderSettings settings;
  set_quality(settings, 5);
  messages_to_stdout();
  if (long_help)
    print_long_help(settings);
  else
    print_short_help();
  return 1;
}

}  // namespace

int vqpenc_main(int argc, const char* const* argv) {
  const char* first = argc > 1 ? argv[1] : nullptr;
  if (first != nullptr && std::strcmp(first, "--version") == 0) {
    std::printf("vqpenc %s\n", project_version());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (first == nullptr || !is_any(first, {"--silent", "--quiet"}))
    say("\r\x1b[1m\rVRQ Encoder  %s  --Alpha--\n\x1b[0m\r     \r", kBannerVersion);
  if (first == nullptr || is_any(first, {"-h", "-?", "--help"})) return print_help(false);
  if (is_any(first, {"--longhelp", "-??"})) return print_help(true);
  auto run = std::make_unique<EncoderRun>();
  const int result = encode_file(*run, argc, argv);
  print_clip_report(run->settings);
  return result;
}

}  // namespace varq::enc

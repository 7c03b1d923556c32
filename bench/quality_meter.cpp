// quality_meter REF.wav TEST.wav: the objective difference grade of a test signal against its
// reference, with the eleven model output variables it comes from.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "quality/align.h"
#include "quality/meter.h"

namespace {

const char kUsage[] =
    "usage: quality_meter [--level DB] [--dump FILE] [--align] REF.wav TEST.wav\n"
    "  Objective difference grade (0 = no audible difference ... -4 = very annoying) of TEST\n"
    "  against REF: 48 kHz WAVE files of the same length, mono or stereo, 16/24/32-bit or float.\n"
    "  --level DB   playback level of a full-scale sine in dB SPL (default 92)\n"
    "  --dump FILE  per-frame values of the ear model ('-' for standard output)\n"
    "  --align      find TEST's delay (up to 8192 samples) and trim both to what they share,\n"
    "               for decoders that add a delay or padding; prints the delay first\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "quality_meter: %s\n", message.c_str());
  return 1;
}

// The dump may go to stdout, where main still prints the grade after the measurement, so the
// deleter must leave that stream open.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != stdout) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace varq::quality;
  MeterOptions options;
  const char* dump_path = nullptr;
  bool align = false;
  const char* files[2] = {nullptr, nullptr};
  int nfiles = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Checked once for both options, because their branches below take argv[++i] without looking.
    // With "--level" as the last argument, strtod would otherwise be handed the null pointer at
    // argv[argc].
    if ((arg == "--level" || arg == "--dump") && i + 1 >= argc) return fail(arg + " needs a value");
    if (arg == "--level") {
      char* end = nullptr;
      options.playback_level = std::strtod(argv[++i], &end);
      // An unmoved end means no number was found, and a nonzero *end means text is left over, as
      // in "92dB". The limits 0 and 140 themselves are accepted.
      if (end == argv[i] || *end || options.playback_level < 0 || options.playback_level > 140)
        return fail("--level wants a number of dB SPL between 0 and 140");
    } else if (arg == "--align") {
      align = true;
    } else if (arg == "--dump") {
      dump_path = argv[++i];
    } else if (nfiles < 2 && (arg == "-" || arg[0] != '-')) {
      // A lone "-" counts as a file name. A third name fails the nfiles test and ends in the usage
      // text, just like an unknown option.
      files[nfiles++] = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 1;
    }
  }
  if (nfiles != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  Audio ref, test;
  std::string error;
  // The || stops at the first file that fails, so error holds that file's message and not one from
  // a later read.
  if (!read_wave(files[0], ref, error) || !read_wave(files[1], test, error)) return fail(error);
  if (align) {
    if (ref.channels.size() != test.channels.size() || ref.frames() == 0 || test.frames() == 0)
      return fail("cannot align files of different channel counts or without samples");
    const long delay = find_delay(ref, test, 8192);
    // Changes ref and test in place, so it has to come before measure, which then compares only
    // the part both share.
    apply_delay(ref, test, delay);
    std::printf("Delay %ld\n", delay);
  }
  // Declared outside the if because options.dump only borrows the pointer: the file has to stay
  // open until measure has returned, and is closed when main ends.
  std::unique_ptr<FILE, FileCloser> dump;
  if (dump_path) {
    dump.reset(std::strcmp(dump_path, "-") == 0 ? stdout : std::fopen(dump_path, "w"));
    if (!dump) return fail(std::string(dump_path) + ": " + std::strerror(errno));
    options.dump = dump.get();
  }
  MeterResult result;
  if (!measure(ref, test, options, result, error)) return fail(error);
  // kMovNames and result.movs share one index, so their orders must stay in step.
  for (int i = 0; i < kMovCount; ++i) std::printf("%s %.6f\n", kMovNames[i], result.movs[i]);
  std::printf("ODG %.3f\n", result.odg);
  return 0;
}

// peakhist's reading of WAVE and headerless files, and the statistics drawn from what it counted.
// The file lives in a private folder below $TMPDIR (scripts/fuzz.sh points that into the build
// tree), as the reader picks its kind by the name.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "clip-statistics/amplitude_stats.h"
#include "clip-statistics/sample_source.h"
#include "common/console.h"

namespace {

const std::string& scratch_folder() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/clip_input.XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    return std::string(made != nullptr ? made : "");
  }();
  return dir;
}

bool write_input(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    varq::set_console_silent(1);
    return true;
  }();
  (void)quiet;
  static auto state = std::make_unique<varq::clip::CountingState>();
  static auto counts = std::make_unique<varq::clip::CountTable>();
  static auto ranks = std::make_unique<varq::clip::MidRankTable>();
  if (scratch_folder().empty()) return 0;
  // The first byte picks a WAVE name or a headerless one.
  const std::string path = scratch_folder() + (size > 0 && (data[0] & 1) ? "/in.raw" : "/in.wav");
  if (!write_input(path, data, size)) return 0;
  const varq::clip::CountResult r = varq::clip::count_samples(path.c_str(), *state);
  ::unlink(path.c_str());
  if (r != varq::clip::CountResult::counted) return 0;
  state->planes.assemble(*counts);
  const uint64_t total = varq::clip::total_samples(*counts);
  if (total > size) __builtin_trap();  // every sample counted came from the file (8-bit: a byte)
  // The full point lists cost 65536 bisections per input; the ranks and the y range already use
  // every count.
  varq::clip::compute_mid_ranks(*counts, *ranks);
  if (total > 0 && !std::isfinite((*ranks)[65535] / double(total))) __builtin_trap();
  (void)varq::clip::distribution_ymax(*counts);
  return 0;
}

// Level texts, percentile words and file names of any shape must parse without faults.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gain-scanner/album_groups.h"
#include "gain-scanner/level_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)varq::gain::parse_level(text);
  (void)varq::gain::parse_percentile(text.c_str());
  (void)varq::gain::album_prefix_length(text);
  // Newline-separated names as one argument list.
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      names.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<const char*> files;
  for (const std::string& n : names) files.push_back(n.c_str());
  for (std::span<const char* const> rest = files; !rest.empty();) {
    size_t n = varq::gain::album_group_size(rest);
    if (n == 0) __builtin_trap();
    rest = rest.subspan(n);
  }
  return 0;
}

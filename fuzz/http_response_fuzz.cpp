// Feeds arbitrary bytes to the HTTP reply parser as if a server had sent them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/console.h"
#include "decoder/http_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varq::set_console_silent(1);
  // The first byte picks the line buffer, as different input names would.
  const std::size_t line = size > 0 ? 3 + data[0] * 8u : 64;
  varq::dec::http::MemorySource src({data, size});
  std::string location;
  (void)varq::dec::http::read_response(src, line, location);
  if (location.size() > varq::dec::http::kMaxUrl) __builtin_trap();
  return 0;
}

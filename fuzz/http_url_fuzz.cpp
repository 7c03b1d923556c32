// URLs come from the command line and from a server's redirection: every piece that takes one
// apart, and the URL asked for, must cope with any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/http_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace http = varq::dec::http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = varq::dec::url_for_display(text);
  if (shown != text && shown.find("***") == std::string::npos) __builtin_trap();
  (void)http::parse_url(text);
  http::WorkingUrl url;
  if (!http::make_working_url(text, url)) return 0;
  if (url.url.size() > http::kMaxUrl) __builtin_trap();
  (void)http::base64(url.user_info);
  (void)http::request_url(url);
  (void)http::origin_of(url.url);
  return 0;
}

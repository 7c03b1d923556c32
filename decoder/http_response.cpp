// Reading the status line and header lines of an HTTP reply.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/console.h"
#include "decoder/http_input.h"

namespace varq::dec::http {
namespace {

constexpr std::string_view kLocation = "Location:";
constexpr std::size_t kLocationText = 10;  // the URL starts at the eleventh character

// One line into `buf` (capacity `cap` >= 3), NUL-terminated; false when the data failed before the
// line feed, in which case the line holds what was read.
bool read_line(ByteSource& src, char* buf, std::size_t cap, std::size_t& length) {
  length = 0;
  while (true) {
    const int c = src.next();
    if (c < 0) {
      if (src.timed_out())
        console_message("\nvqpdec: read from socket: the server did not answer in time\n");
      else
        console_message(
            "\nvqpdec: read from socket: Error reading from socket or unexpected EOF\n");
      buf[length] = '\0';
      return false;
    }
    buf[length++] = static_cast<char>(c);
    if (c == '\n') break;
    if (length >= cap - 2) {
      buf[length++] = '\n';
      break;
    }
  }
  buf[length] = '\0';
  return true;
}

// Status lines whose code does not start with 2 or 3 end the request.
bool status_failed(std::string_view line, bool& redirect) {
  const std::size_t blank = line.find(' ');
  redirect = false;
  if (blank == std::string_view::npos || blank + 1 >= line.size()) return false;
  const char code = line[blank + 1];
  redirect = code == '3';
  if (code == '2' || code == '3') return false;
  console_message("\nvqpdec: HTTP request failed:%s", std::string(line.substr(blank)).c_str());
  return true;
}

std::string location_of(std::string_view line) {
  if (line.size() <= kLocationText) return {};
  std::string_view url = line.substr(kLocationText);
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.remove_suffix(1);
  return std::string(url.substr(0, kMaxUrl));
}

}  // namespace

Reply read_response(ByteSource& src, std::size_t line_capacity, std::string& location) {
  location.clear();
  const std::size_t cap = std::max<std::size_t>(line_capacity, 3);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
  if (!buf) {
    console_message("\nvqpdec: Out of memory, aborting...\n");
    std::exit(1);
  }

  std::size_t length = 0;
  const bool complete = read_line(src, buf.get(), cap, length);
  bool redirect = false;
  if (status_failed(std::string_view(buf.get(), length), redirect) || !complete)
    return Reply::failed;

  std::size_t header_bytes = 0;
  while (true) {
    // An ended connection would otherwise give empty lines forever.
    if (!read_line(src, buf.get(), cap, length)) return Reply::failed;
    const std::string_view line(buf.get(), length);
    if (line.front() == '\r' || line.front() == '\n') break;
    header_bytes += length;
    if (header_bytes > kMaxHeaderBytes) {
      console_message("\nvqpdec: HTTP reply header longer than %zu bytes\n", kMaxHeaderBytes);
      return Reply::failed;
    }
    if (line.size() >= kLocation.size() &&
        strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0)
      location = location_of(line);
  }
  return redirect ? Reply::redirect : Reply::body;
}

}  // namespace varq::dec::http

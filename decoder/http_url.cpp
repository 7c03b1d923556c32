// URL text handling: working URL, user information, proxy setting, request head.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder/http_input.h"

namespace varq::dec {
namespace http {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kFtp = "ftp://";

// Returns 0 when no known scheme leads the text, so callers can use the result as an offset
// without a test.
std::size_t scheme_length(std::string_view url) {
  if (url.starts_with(kHttp)) return kHttp.size();
  if (url.starts_with(kHttps)) return kHttps.size();
  if (url.starts_with(kFtp)) return kFtp.size();
  return 0;
}

// Length of "user[:password]" behind the scheme, or npos when there is none.
std::size_t user_info_length(std::string_view rest) {
  // A slash before the '@' means that the '@' belongs to the path: "host/a@b" has no user
  // information, "me:pw@host/x" has 5 characters of it.
  const std::size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::string_view::npos;
  if (rest.substr(0, at).find('/') != std::string_view::npos) return std::string_view::npos;
  return at;
}

}  // namespace

Proxy proxy_from_environment() {
  Proxy proxy;
  const char* value = nullptr;
  // The first variable that exists decides, even when it is empty or "none": an empty
  // MP3_HTTP_PROXY turns the proxy off although http_proxy names one.
  for (const char* var : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) {
    value = std::getenv(var);
    if (value != nullptr) break;
  }
  if (value == nullptr || *value == '\0' || std::strcmp(value, "none") == 0) return proxy;
  const Endpoint where = parse_url(value);
  proxy.use = true;
  proxy.host = where.host;
  proxy.port = where.port;
  proxy.url = value;
  return proxy;
}

Endpoint parse_url(std::string_view url) {
  Endpoint out;
  std::string_view rest = url.substr(scheme_length(url));
  const std::size_t user = user_info_length(rest);
  if (user != std::string_view::npos) rest.remove_prefix(user + 1);

  std::size_t host_end = 0;
  if (rest.starts_with('[')) {
    // Brackets keep the colons of an IPv6 address from being read as the start of a port. Without
    // a closing one, all the rest becomes the host.
    const std::size_t close = rest.find(']');
    const std::size_t stop = close == std::string_view::npos ? rest.size() : close;
    out.host = std::string(rest.substr(1, stop - 1));
    host_end = close == std::string_view::npos ? rest.size() : close + 1;
  } else {
    // The search gives npos for a bare host name, and min turns that into the full length.
    host_end = std::min(rest.find_first_of(":/"), rest.size());
    out.host = std::string(rest.substr(0, host_end));
  }
  rest.remove_prefix(host_end);

  const std::size_t slash = std::min(rest.find('/'), rest.size());
  if (rest.starts_with(':')) out.port = std::string(rest.substr(1, slash - 1));
  // Also covers "host:", where the colon is followed by nothing.
  if (out.port.empty()) out.port = url.starts_with(kHttps) ? "443" : "80";
  // An empty path would make the request line malformed.
  out.path = slash < rest.size() ? std::string(rest.substr(slash)) : std::string("/");
  return out;
}

// Blanks are encoded and user information is moved out of the URL. On false, out holds an
// incomplete URL and must not be used.
bool make_working_url(std::string_view name, WorkingUrl& out) {
  out = {};
  for (const char c : name) {
    if (c == ' ')
      out.url += "%20";
    else
      out.url += c;
    // Measured after encoding and with the user information still inside: "a b" counts as the 5
    // characters of "a%20b".
    if (out.url.size() > kMaxUrl) return false;
  }
  const std::size_t scheme = scheme_length(out.url);
  const std::size_t user = user_info_length(std::string_view(out.url).substr(scheme));
  if (user != std::string_view::npos) {
    out.user_info = out.url.substr(scheme, user);
    out.url.erase(scheme, user + 1);
  }
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    // Missing bytes count as zero, and n bytes yield n + 1 characters before the padding: "M"
    // gives the group 0x4D0000, indexes 19 and 16, thus "TQ==".
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Brings equal origins to equal fields: the host in lower case, the default port filled in by
// parse_url, and leading zeros removed, so "0080" becomes "80" and "000" becomes "0".
Origin origin_of(std::string_view url) {
  const Endpoint where = parse_url(url);
  Origin o;
  o.scheme = url.starts_with(kFtp) ? "ftp" : url.starts_with(kHttps) ? "https" : "http";
  for (const char c : where.host)
    o.host += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::size_t digits = where.port.find_first_not_of('0');
  o.port = digits == std::string::npos ? "0" : where.port.substr(digits);
  return o;
}

std::string request_url(const WorkingUrl& url) {
  if (scheme_length(url.url) != 0) return url.url;
  return std::string(kHttp) + url.url;
}

}  // namespace http

std::string url_for_display(std::string_view name) {
  std::string shown(name);
  const std::size_t scheme = http::scheme_length(name);
  const std::size_t user = http::user_info_length(name.substr(scheme));
  if (user == std::string_view::npos) return shown;
  const std::size_t colon = name.substr(scheme, user).find(':');
  if (colon == std::string_view::npos) return shown;
  shown.replace(scheme + colon + 1, user - colon - 1, "***");
  return shown;
}

}  // namespace varq::dec

#pragma once
// HTTP and HTTPS input for vqpdec (on libcurl): a URL becomes a reader of the reply's body, read
// like a file (it cannot seek, so no tags and no ID3v2 recovery).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "decoder/byte_reader.h"

namespace varq::dec {

namespace http {
struct Transfer;

// The body of a reply, fetched while it is read: chunked or not, through TLS or not.
class HttpStream final : public ByteReader {
 public:
  HttpStream(std::unique_ptr<Transfer> transfer, int timeout_ms);
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  ~HttpStream();
  // Fewer bytes than asked at the end of the body, or when the server stalls for the timeout.
  std::size_t read(uint8_t* out, std::size_t n) override;

 private:
  std::unique_ptr<Transfer> transfer_;
  int timeout_ms_;
};
}  // namespace http

// Opens `name` as a URL and returns the reader of its body, or null. A name without any "/" is
// no URL and gives null silently; every other failure prints its reason first, and sets errno
// to ETIMEDOUT when the server did not answer in time. Credentials in the name go only to its
// own scheme, host and port, never to another one a redirection names; proxy credentials only
// to the proxy. The proxy is decided from the environment at the first call and kept for the
// whole run: for http:// and ftp:// the first of MP3_HTTP_PROXY, http_proxy, HTTP_PROXY, for
// https:// https_proxy or HTTPS_PROXY. Certificates: the system's, or CURL_CA_BUNDLE,
// SSL_CERT_FILE, SSL_CERT_DIR.
[[nodiscard]] std::unique_ptr<http::HttpStream> open_http_input(const char* name);

// `name` as it may be shown on the console: a password in the user information becomes "***".
[[nodiscard]] std::string url_for_display(std::string_view name);

// ---- Building blocks, exposed for the tests and the fuzz harness. ----

namespace http {

inline constexpr std::size_t kMaxUrl = 1023;     // characters of the working URL
inline constexpr std::size_t kLineExtra = 1023;  // a received line holds strlen(name) + this
// A hostile server cannot keep the decoder reading headers forever.
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct Proxy {
  bool use = false;
  std::string host;
  std::string port;
  std::string url;  // the variable's value as given, credentials and all
};

// The first of MP3_HTTP_PROXY, http_proxy, HTTP_PROXY that exists; empty or "none" means none.
[[nodiscard]] Proxy proxy_from_environment();

struct Endpoint {
  std::string host;  // brackets of an address in "[...]" removed
  std::string port;  // decimal text, "80" when absent
  std::string path;  // from the first "/" after the host; "/" when absent
};

// Parses [scheme][user[:password]@]host[:port][path].
[[nodiscard]] Endpoint parse_url(std::string_view url);

// Blanks written as "%20" and the user information split off. False when the result does not
// fit the working URL.
struct WorkingUrl {
  std::string url;
  std::string user_info;  // empty when none
};
[[nodiscard]] bool make_working_url(std::string_view name, WorkingUrl& out);

[[nodiscard]] std::string base64(std::string_view bytes);

// What credentials belong to: the scheme ("http" also for a URL without one), the host in lower
// case and the port as a number.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
[[nodiscard]] Origin origin_of(std::string_view url);

// The URL to ask for: a name without a scheme is an http:// one.
[[nodiscard]] std::string request_url(const WorkingUrl& url);

// Where response bytes come from: a socket, or memory for tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // A byte 0...255, or -1 at the end of the data or on a failed read.
  virtual int next() = 0;
  // Whether the last -1 came from waiting too long for the peer.
  [[nodiscard]] virtual bool timed_out() const { return false; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  int next() override { return pos_ < data_.size() ? data_[pos_++] : -1; }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
};

enum class Reply { body, redirect, failed };

// Reads the status line and headers. On a redirection `location` gets the new URL (empty when
// the reply named none; the header's name in any case). Prints the failure messages.
[[nodiscard]] Reply read_response(ByteSource& src, std::size_t line_capacity,
                                  std::string& location);

struct Limits {
  int timeout_ms = 30000;  // to connect, for the reply's headers, and for a stalled body
};

// open_http_input with the proxy and limits given instead of taken from the run.
[[nodiscard]] std::unique_ptr<HttpStream> open_url(const char* name, const Proxy& proxy,
                                                   const Limits& limits);

}  // namespace http
}  // namespace varq::dec

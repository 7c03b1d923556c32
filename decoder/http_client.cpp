// The HTTP(S) request loop on libcurl: one transfer per attempt, driven from the reading thread
// itself (curl's multi interface), redirections followed here so that credentials stay with
// their origin and the messages stay those of the old client.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "decoder/http_input.h"

namespace varq::dec {

namespace http {
namespace {

constexpr int kAttempts = 6;  // the first request and five redirections
// Unread body held at most; the transfer pauses beyond it.
constexpr std::size_t kBufferLimit = std::size_t{1} << 20;

using Clock = std::chrono::steady_clock;

void connect_failed(const char* reason) {
  console_message("\nvqpdec: Could not open/connect socket: %s\n", reason);
}

bool port_in_range(const std::string& text) {
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// User information and the origin it was given for.
struct Credentials {
  std::string user_info;
  Origin origin;

  [[nodiscard]] bool apply_to(std::string_view url) const {
    return !user_info.empty() && origin_of(url) == origin;
  }
  // A redirection that names its own user information brings credentials for its own origin.
  void follow(const std::string& location, WorkingUrl& url) {
    WorkingUrl next;
    if (make_working_url(location, next) && !next.user_info.empty()) {
      *this = {next.user_info, origin_of(next.url)};
      url.url = next.url;
      return;
    }
    url.url = location;
  }
};

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A redirection's target, which may be relative to the URL that gave it.
std::string resolve(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::string out = location;
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  return out.substr(0, kMaxUrl);
}

}  // namespace

// One request and its reply: headers gathered for read_response, body bytes for the reader.
struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers_out = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string header_block;  // of the latest reply
  std::size_t header_bytes = 0;
  bool header_too_long = false;
  bool headers_done = false;
  std::vector<uint8_t> body;
  std::size_t body_pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers_out);
  }

  [[nodiscard]] std::size_t buffered() const { return body.size() - body_pos; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {  // a new reply (after a 100 Continue, a new one)
      t.header_block.clear();
      t.headers_done = false;
    }
    t.header_bytes += line.size();
    if (t.header_bytes > kMaxHeaderBytes) {
      t.header_too_long = true;
      return 0;
    }
    t.header_block += line;
    if (line == "\r\n" || line == "\n") {
      const std::size_t blank = t.header_block.find(' ');
      // An interim reply is followed by the real one.
      t.headers_done = blank == std::string::npos || t.header_block[blank + 1] != '1';
    }
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (t.buffered() >= kBufferLimit) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t.body_pos > 0 && t.body_pos >= t.body.size() / 2) {
      t.body.erase(t.body.begin(), t.body.begin() + static_cast<std::ptrdiff_t>(t.body_pos));
      t.body_pos = 0;
    }
    t.body.insert(t.body.end(), data, data + size * n);
    return size * n;
  }

  // Lets curl work, waiting up to wait_ms for the sockets; notes the end of the transfer.
  void pump(int wait_ms) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
    if (!done && running > 0 && wait_ms > 0) curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (!done && running == 0) done = true;
  }
};

namespace {

std::string proxy_for(const std::string& url, const Proxy& http_proxy) {
  if (url.starts_with("https://")) {
    const char* v = env("https_proxy");
    if (v == nullptr) v = env("HTTPS_PROXY");
    return v != nullptr && std::strcmp(v, "none") != 0 ? v : "";
  }
  return http_proxy.use ? http_proxy.url : "";
}

// The system's certificates, or the ones the usual variables name.
void trust(CURL* easy) {
  const char* bundle = env("CURL_CA_BUNDLE");
  if (bundle == nullptr) bundle = env("SSL_CERT_FILE");
  if (bundle != nullptr) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
  if (const char* dir = env("SSL_CERT_DIR")) curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
}

bool start(Transfer& t, const std::string& url, const Credentials& cred, const Proxy& proxy,
           const Limits& limits) {
  t.multi = curl_multi_init();
  t.easy = curl_easy_init();
  if (t.multi == nullptr || t.easy == nullptr) return false;
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/4.72P4");
  t.headers_out = curl_slist_append(nullptr, "Accept: audio/mpeg, audio/x-mpegurl, */*");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers_out);
  // Set always, so that curl's own reading of the environment never applies.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_for(url, proxy).c_str());
  if (cred.apply_to(url)) {
    curl_easy_setopt(e, CURLOPT_USERPWD, cred.user_info.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  trust(e);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout_ms));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return curl_multi_add_handle(t.multi, e) == CURLM_OK;
}

// Why a transfer ended before its reply's headers, in the old client's words.
void report_early_end(Transfer& t) {
  long os_error = 0;
  curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error);
  const CURLcode c = t.result;
  // curl refuses a header line beyond its own limit (100 KiB) before on_header sees it, and
  // says so with this code.
  if (t.header_too_long || c == CURLE_OUT_OF_MEMORY) {
    console_message("\nvqpdec: HTTP reply header longer than %zu bytes\n", kMaxHeaderBytes);
  } else if (c == CURLE_COULDNT_CONNECT || c == CURLE_COULDNT_RESOLVE_HOST ||
             c == CURLE_COULDNT_RESOLVE_PROXY || c == CURLE_SSL_CONNECT_ERROR ||
             c == CURLE_PEER_FAILED_VERIFICATION || c == CURLE_SSL_CACERT_BADFILE ||
             c == CURLE_URL_MALFORMAT || c == CURLE_UNSUPPORTED_PROTOCOL) {
    connect_failed(os_error != 0      ? std::strerror(static_cast<int>(os_error))
                   : *t.error != '\0' ? t.error
                                      : curl_easy_strerror(c));
  } else {
    console_message("\nvqpdec: read from socket: Error reading from socket or unexpected EOF\n");
  }
}

// Runs the transfer until its reply's headers are in (true) or it failed (false, reported).
bool await_headers(Transfer& t, const Limits& limits) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.timeout_ms);
  while (!t.headers_done && !t.done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    t.pump(static_cast<int>(std::min<int64_t>(left, 100)));
  }
  if (t.headers_done) return true;
  if (t.done && t.result != CURLE_OK) {
    report_early_end(t);
    if (t.result == CURLE_OPERATION_TIMEDOUT) errno = ETIMEDOUT;
    return false;
  }
  if (t.done) {
    console_message("\nvqpdec: read from socket: Error reading from socket or unexpected EOF\n");
    return false;
  }
  curl_off_t connected = 0;  // microseconds until connected, 0 while not
  curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
  if (connected == 0)
    connect_failed(std::strerror(ETIMEDOUT));
  else
    console_message("\nvqpdec: read from socket: the server did not answer in time\n");
  errno = ETIMEDOUT;
  return false;
}

}  // namespace

HttpStream::HttpStream(std::unique_ptr<Transfer> t, int timeout_ms)
    : transfer_(std::move(t)), timeout_ms_(timeout_ms) {}

HttpStream::~HttpStream() = default;

std::size_t HttpStream::read(uint8_t* out, std::size_t n) {
  Transfer& t = *transfer_;
  std::size_t done = 0;
  auto last_data = Clock::now();
  while (done < n) {
    const std::size_t take = std::min(n - done, t.buffered());
    if (take > 0) {
      std::memcpy(out + done, t.body.data() + t.body_pos, take);
      t.body_pos += take;
      done += take;
      last_data = Clock::now();
    }
    if (t.paused && t.buffered() < kBufferLimit / 2) {
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    if (done == n || (t.done && t.buffered() == 0)) break;
    if (Clock::now() - last_data > std::chrono::milliseconds(timeout_ms_)) break;  // stalled
    if (t.buffered() == 0) t.pump(100);
  }
  return done;
}

std::unique_ptr<HttpStream> open_url(const char* name, const Proxy& proxy, const Limits& limits) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  const std::string_view text(name);
  if (text.find('/') == std::string_view::npos || !ready) return nullptr;
  if (!proxy.use && text.starts_with("ftp://")) {
    console_message("\nvqpdec: Downloading from ftp servers without PROXY not allowed\n");
    return nullptr;
  }
  WorkingUrl url;
  if (!make_working_url(text, url)) {
    console_message("\nvqpdec: URL longer than %zu characters\n", kMaxUrl);
    return nullptr;
  }
  url.url = request_url(url);
  Credentials credentials{url.user_info, origin_of(url.url)};

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!port_in_range(parse_url(url.url).port)) {
      connect_failed(std::strerror(EINVAL));
      return nullptr;
    }
    auto t = std::make_unique<Transfer>();
    if (!start(*t, url.url, credentials, proxy, limits)) {
      console_message("\nvqpdec: Out of memory, aborting...\n");
      std::exit(1);
    }
    if (!await_headers(*t, limits)) return nullptr;
    MemorySource reply(
        {reinterpret_cast<const uint8_t*>(t->header_block.data()), t->header_block.size()});
    std::string location;
    switch (read_response(reply, text.size() + kLineExtra, location)) {
      case Reply::failed:
        return nullptr;
      case Reply::body:
        return std::make_unique<HttpStream>(std::move(t), limits.timeout_ms);
      case Reply::redirect:
        break;
    }
    if (location.empty()) break;
    credentials.follow(resolve(url.url, location), url);
    url.url = request_url(url);
  }
  console_message("\nvqpdec: Too many HTTP relocations.\n");
  return nullptr;
}

}  // namespace http

std::unique_ptr<http::HttpStream> open_http_input(const char* name) {
  if (std::strchr(name, '/') == nullptr) return nullptr;
  static const http::Proxy run_proxy = http::proxy_from_environment();
  return http::open_url(name, run_proxy, http::Limits{});
}

}  // namespace varq::dec

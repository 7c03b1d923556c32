// The HTTP(S) request loop: one transfer (http_transfer.h) per attempt, redirections followed
// here so that credentials stay with their origin and the messages stay those of the old
// client.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "decoder/http_input.h"
#include "decoder/http_transfer.h"

namespace varq::dec {

namespace http {
namespace {

constexpr int kAttempts = 6;  // the first request and five redirections

using Clock = std::chrono::steady_clock;

// Only the leading digits count. Testing inside the loop keeps the value from overflowing on a
// long run of digits.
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

  // Asked anew for each request. A redirection from http to https on the same host is another
  // origin and gets no credentials, but they are kept and apply again if a later one leads back.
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
    // The stored credentials stay bound to their earlier origin; apply_to decides whether they fit
    // this target.
    url.url = location;
  }
};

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

HttpStream::HttpStream(std::unique_ptr<Transfer> t, int timeout_ms)
    : transfer_(std::move(t)), timeout_ms_(timeout_ms) {}

// Defined here, where Transfer is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
HttpStream::~HttpStream() = default;

std::size_t HttpStream::read(uint8_t* out, std::size_t n) {
  Transfer& t = *transfer_;
  std::size_t done = 0;
  // Restarted whenever bytes are copied, so the timeout measures silence within this call and not
  // the total time of a slow but steady transfer.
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
      // Cleared before the call because libcurl may deliver data from inside curl_easy_pause;
      // clearing it afterwards would lose a pause set meanwhile. Waiting until the buffer is under
      // half full avoids constant switching.
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    // A finished transfer may still have bytes in the buffer, so the body ends only once those are
    // handed out too.
    if (done == n || (t.done && t.buffered() == 0)) break;
    if (Clock::now() - last_data > std::chrono::milliseconds(timeout_ms_)) break;  // stalled
    if (t.buffered() == 0) t.pump(100);
  }
  return done;
}

std::unique_ptr<HttpStream> open_url(const char* name, const Proxy& proxy, const Limits& limits) {
  // The static runs libcurl's global setup once, before the first handle is made, and remembers a
  // failure for later calls.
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
  // The origin is taken from the completed URL, the same form that apply_to compares in the loop.
  Credentials credentials{url.user_info, origin_of(url.url)};

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Checked on every attempt, since a redirection can name a new port.
    if (!port_in_range(parse_url(url.url).port)) {
      connect_failed(std::strerror(EINVAL));
      return nullptr;
    }
    auto t = std::make_unique<Transfer>();
    const std::string user = credentials.apply_to(url.url) ? credentials.user_info : "";
    if (!start_transfer(*t, url.url, user, proxy, limits)) {
      console_message("\nvqpdec: Out of memory, aborting...\n");
      std::exit(1);
    }
    if (!await_headers(*t, limits)) return nullptr;
    // The source only views header_block, so the transfer must stay alive until the reply has been
    // parsed.
    MemorySource reply(
        {reinterpret_cast<const uint8_t*>(t->header_block.data()), t->header_block.size()});
    std::string location;
    switch (read_response(reply, text.size() + kLineExtra, location)) {
      case Reply::failed:
        return nullptr;
      case Reply::body:
        // The transfer that brought the headers goes on to supply the body, so its ownership moves
        // into the stream.
        return std::make_unique<HttpStream>(std::move(t), limits.timeout_ms);
      case Reply::redirect:
        break;
    }
    // With no target there is nothing to follow, so the loop ends and shares the message below.
    if (location.empty()) break;
    credentials.follow(resolve(url.url, location), url);
    url.url = request_url(url);
  }
  console_message("\nvqpdec: Too many HTTP relocations.\n");
  return nullptr;
}

}  // namespace http

std::unique_ptr<http::HttpStream> open_http_input(const char* name) {
  // Tested before the static below, so a plain file name returns without the environment being
  // read.
  if (std::strchr(name, '/') == nullptr) return nullptr;
  static const http::Proxy run_proxy = http::proxy_from_environment();
  return http::open_url(name, run_proxy, http::Limits{});
}

}  // namespace varq::dec

/*
 * Drives one request through libcurl's multi interface on the caller's thread. start_transfer
 * configures the handles inside a Transfer, and await_headers then calls pump until the header
 * block is complete, the transfer ends or the time runs out. Curl does its work inside pump, which
 * is where on_header and on_body get called; they and the waiting code share state through the
 * Transfer's fields. Curl keeps pointers into that Transfer, so it must stay in place until its
 * destructor has released the handles. Failures become console messages, and a timeout also sets
 * errno.
 */
#include "decoder/http_transfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/console.h"

namespace varq::dec::http {
namespace {

using Clock = std::chrono::steady_clock;

// A variable that is set but empty counts as unset, so an empty https_proxy still lets HTTPS_PROXY
// decide.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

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
  // CURL_CA_BUNDLE wins over SSL_CERT_FILE. The directory is a separate setting and can apply
  // together with either; what no variable names stays at curl's default.
  const char* bundle = env("CURL_CA_BUNDLE");
  if (bundle == nullptr) bundle = env("SSL_CERT_FILE");
  if (bundle != nullptr) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
  if (const char* dir = env("SSL_CERT_DIR")) curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
}

// Why a transfer ended before its reply's headers, in the old client's words.
void report_early_end(Transfer& t) {
  long os_error = 0;
  curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error);
  const CURLcode c = t.result;
  // curl refuses a header line beyond its own limit (100 KiB) before on_header sees it, and
  // says so with this code.
  if (t.header_too_long || c == CURLE_OUT_OF_MEMORY) {
    // header_too_long has to be tested before the other codes, because on_header's refusal reaches
    // here as a plain write error.
    console_message("\nvqpdec: HTTP reply header longer than %zu bytes\n", kMaxHeaderBytes);
  } else if (c == CURLE_COULDNT_CONNECT || c == CURLE_COULDNT_RESOLVE_HOST ||
             c == CURLE_COULDNT_RESOLVE_PROXY || c == CURLE_SSL_CONNECT_ERROR ||
             c == CURLE_PEER_FAILED_VERIFICATION || c == CURLE_SSL_CACERT_BADFILE ||
             c == CURLE_URL_MALFORMAT || c == CURLE_UNSUPPORTED_PROTOCOL) {
    // The reason is the most specific text there is: the system's error, then curl's message for
    // this transfer, then the general text for the code.
    connect_failed(os_error != 0      ? std::strerror(static_cast<int>(os_error))
                   : *t.error != '\0' ? t.error
                                      : curl_easy_strerror(c));
  } else {
    console_message("\nvqpdec: read from socket: Error reading from socket or unexpected EOF\n");
  }
}

}  // namespace

void connect_failed(const char* reason) {
  console_message("\nvqpdec: Could not open/connect socket: %s\n", reason);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new reply (after a 100 Continue, a new one)
    // Gathering restarts here, so header_block holds one reply, but header_bytes is not reset: the
    // limit covers interim replies and the final one together.
    t.header_block.clear();
    t.headers_done = false;
  }
  t.header_bytes += line.size();
  if (t.header_bytes > kMaxHeaderBytes) {
    t.header_too_long = true;
    // Any return other than the line's size makes curl abort the transfer.
    return 0;
  }
  t.header_block += line;
  if (line == "\r\n" || line == "\n") {
    // The digit after the first blank is the status class: "HTTP/1.1 100 Continue" has '1' at
    // index 9 and keeps the wait going, "HTTP/1.1 200 OK" ends it.
    const std::size_t blank = t.header_block.find(' ');
    // An interim reply is followed by the real one.
    t.headers_done = blank == std::string::npos || t.header_block[blank + 1] != '1';
  }
  return line.size();
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  // The test comes before the append, so the buffer can pass the limit by part of one chunk.
  // Pausing consumes nothing: curl delivers the same chunk again once the transfer is resumed.
  if (t.buffered() >= kBufferLimit) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Read bytes are dropped once they make up half of the vector. With 1000 bytes held, nothing
  // moves at position 400; at 500 the other 500 move to the front, so a move never copies more
  // than was read.
  if (t.body_pos > 0 && t.body_pos >= t.body.size() / 2) {
    t.body.erase(t.body.begin(), t.body.begin() + static_cast<std::ptrdiff_t>(t.body_pos));
    t.body_pos = 0;
  }
  t.body.insert(t.body.end(), data, data + size * n);
  return size * n;
}

void Transfer::pump(int wait_ms) {
  int running = 0;
  curl_multi_perform(multi, &running);
  int left = 0;
  // The end of a transfer is reported once through this queue, so it is drained and the result
  // kept in the object.
  while (CURLMsg* m = curl_multi_info_read(multi, &left))
    if (m->msg == CURLMSG_DONE) {
      done = true;
      result = m->data.result;
    }
  // Sleeping is pointless once the transfer has ended, and a wait_ms of 0 makes the call purely
  // non-blocking.
  if (!done && running > 0 && wait_ms > 0) curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  if (!done && running == 0) done = true;
}

bool start_transfer(Transfer& t, const std::string& url, const std::string& user_info,
                    const Proxy& proxy, const Limits& limits) {
  t.multi = curl_multi_init();
  t.easy = curl_easy_init();
  // Whatever was created stays in t, and its destructor releases it after a failure here or
  // further down.
  if (t.multi == nullptr || t.easy == nullptr) return false;
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  // A redirect comes back as an ordinary reply, which read_response reports as Reply::redirect.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/4.72P4");
  // Curl does not copy this list, so t keeps it until the handle is gone.
  t.headers_out = curl_slist_append(nullptr, "Accept: audio/mpeg, audio/x-mpegurl, */*");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers_out);
  // Set always, so that curl's own reading of the environment never applies.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_for(url, proxy).c_str());
  if (!user_info.empty()) {
    curl_easy_setopt(e, CURLOPT_USERPWD, user_info.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  trust(e);
  // This bounds the connecting phase alone; the wait for the headers is bounded by await_headers.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout_ms));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  return curl_multi_add_handle(t.multi, e) == CURLM_OK;
}

// Runs the transfer until its reply's headers are in (true) or it failed (false, reported).
bool await_headers(Transfer& t, const Limits& limits) {
  // One deadline covers connecting and all header lines; a slow server does not gain time by
  // sending a little at once.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.timeout_ms);
  while (!t.headers_done && !t.done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Slices of at most 100 ms: with 250 ms left the call waits up to 100, with 40 left up to 40.
    t.pump(static_cast<int>(std::min<int64_t>(left, 100)));
  }
  if (t.headers_done) return true;
  if (t.done && t.result != CURLE_OK) {
    report_early_end(t);
    // Set after the message, since printing may itself change errno.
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

}  // namespace varq::dec::http

#pragma once
// One HTTP(S) request on libcurl and its reply, for the request loop of http_client.cpp: headers
// gathered for read_response, the body held for the reader, curl driven from the caller's
// thread (its multi interface), the failures told in the old client's words.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/http_input.h"

namespace varq::dec::http {

// Unread body held at most; the transfer pauses beyond it.
inline constexpr std::size_t kBufferLimit = std::size_t{1} << 20;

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

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  // Lets curl work, waiting up to wait_ms for the sockets; notes the end of the transfer.
  void pump(int wait_ms);
};

void connect_failed(const char* reason);

// Sets up the request (credentials sent only when given) and adds it to its multi handle.
[[nodiscard]] bool start_transfer(Transfer& t, const std::string& url, const std::string& user_info,
                                  const Proxy& proxy, const Limits& limits);

// Runs the transfer until its reply's headers are in (true) or it failed (false, reported;
// errno ETIMEDOUT when the server did not answer in time).
[[nodiscard]] bool await_headers(Transfer& t, const Limits& limits);

}  // namespace varq::dec::http

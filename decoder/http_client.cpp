// The HTTP/1.0 request loop: connect, send, read the reply, follow redirections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/console.h"
#include "decoder/http_input.h"

namespace varq::dec {
namespace http {
namespace {

constexpr int kAttempts = 6;  // the first request and five redirections

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Socket() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Reads the reply one byte at a time, all of it within one deadline.
class SocketSource final : public ByteSource {
 public:
  SocketSource(int fd, int timeout_ms)
      : fd_(fd),
        deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}
  int next() override {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      timed_out_ = ready == 0;
      if (ready <= 0) return -1;
      unsigned char byte = 0;
      const ssize_t n = ::read(fd_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return n == 1 ? byte : -1;
    }
  }
  [[nodiscard]] bool timed_out() const override { return timed_out_; }

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
};

bool port_number(const std::string& text, uint16_t& port) {
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

void connect_failed(const char* reason) {
  console_message("\nvqpdec: Could not open/connect socket: %s\n", reason);
}

bool wait_connected(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  errno = error;
  return error == 0;
}

void set_timeouts(int fd, int timeout_ms) {
  timeval tv{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Socket connect_to(const Endpoint& where, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(where.host.c_str(), nullptr, &hints, &found); rc != 0) {
    connect_failed(::gai_strerror(rc));
    return {};
  }
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  uint16_t port = 0;
  if (!port_number(where.port, port)) {
    connect_failed(std::strerror(EINVAL));
    return {};
  }
  address.sin_port = htons(port);

  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    connect_failed(std::strerror(errno));
    return {};
  }
  const int flags = ::fcntl(sock.get(), F_GETFL);
  ::fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK);
  const int rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && (errno != EINPROGRESS || !wait_connected(sock.get(), timeout_ms))) {
    connect_failed(std::strerror(errno));
    return {};
  }
  ::fcntl(sock.get(), F_SETFL, flags);
  set_timeouts(sock.get(), timeout_ms);
  return sock;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      console_message("\nvqpdec: write to socket: %s\n",
                      n == 0 ? "socket closed unexpectedly" : std::strerror(errno));
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// User information and the origin it was given for.
struct Credentials {
  std::string user_info;
  Origin origin;

  [[nodiscard]] std::string header_for(std::string_view url) const {
    if (user_info.empty() || origin_of(url) != origin) return {};
    return "Authorization: Basic " + base64(user_info) + "\r\n";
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

}  // namespace

int open_url(const char* name, const Proxy& proxy, const Limits& limits) {
  const std::string_view text(name);
  if (text.find('/') == std::string_view::npos) return -1;
  if (!proxy.use && text.starts_with("ftp://")) {
    console_message("\nvqpdec: Downloading from ftp servers without PROXY not allowed\n");
    return -1;
  }
  WorkingUrl url;
  if (!make_working_url(text, url)) {
    console_message("\nvqpdec: URL longer than %zu characters\n", kMaxUrl);
    return -1;
  }
  Credentials credentials{url.user_info, origin_of(url.url)};

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Endpoint where;
    const std::string head = request_head(url, proxy, where);
    Socket sock = connect_to(where, limits.timeout_ms);
    if (sock.get() < 0) return -1;
    send_all(sock.get(), head + credentials.header_for(url.url) + "\r\n");

    SocketSource reply(sock.get(), limits.timeout_ms);
    std::string location;
    switch (read_response(reply, text.size() + kLineExtra, location)) {
      case Reply::failed:
        if (reply.timed_out()) errno = ETIMEDOUT;
        return -1;
      case Reply::body:
        return sock.release();
      case Reply::redirect:
        break;
    }
    if (location.empty()) break;
    credentials.follow(location, url);
  }
  console_message("\nvqpdec: Too many HTTP relocations.\n");
  return -1;
}

}  // namespace http

int open_http_input(const char* name) {
  if (std::strchr(name, '/') == nullptr) return -1;
  static const http::Proxy run_proxy = http::proxy_from_environment();
  return http::open_url(name, run_proxy, http::Limits{});
}

}  // namespace varq::dec

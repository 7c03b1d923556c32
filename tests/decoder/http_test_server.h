#pragma once
// A tiny HTTP server on a loopback address (127.0.0.1 unless given) for the HTTP input tests: one
// thread, one connection at a time, an ephemeral port, a bounded number of connections and bounded
// waits everywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varq::test {

// Sends all of `data`; false once the peer is gone.
inline bool send_text(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits (bounded) until the client closes its end, so that a stalling reply really stalls.
inline void wait_for_close(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  char scratch[256];
  while (::poll(&p, 1, timeout_ms) > 0 && ::recv(fd, scratch, sizeof scratch, 0) > 0) {
  }
}

class TestServer {
 public:
  // Writes the reply for one request; the server closes the connection afterwards.
  using Handler = std::function<void(int fd, const std::string& request)>;

  // port() is 0 when the address cannot be bound.
  explicit TestServer(Handler handler, int max_connections = 16, std::string address = "127.0.0.1")
      : handler_(std::move(handler)), max_connections_(max_connections), address_(address) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::listen(listen_fd_, 8) == 0 &&
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] std::string host_port() const { return address_ + ":" + std::to_string(port_); }
  [[nodiscard]] std::string base() const { return "http://" + host_port(); }
  [[nodiscard]] std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    int served = 0;
    while (!stop_ && served < max_connections_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // A client that stops reading must not hold a handler's send (and the test) for ever.
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      ++served;
      const std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(fd, request);
      ::close(fd);
    }
  }

  static std::string read_request(int fd) {
    std::string text;
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    while (text.find("\r\n\r\n") == std::string::npos && text.size() < 65536 &&
           ::poll(&p, 1, 2000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  Handler handler_;
  int max_connections_;
  std::string address_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace varq::test

// The HTTP input against real servers on 127.0.0.1 that the tests start and stop themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "decoder/http_input.h"
#include "tests/decoder/http_test_server.h"

namespace varq::dec::http {
namespace {

using test::send_text;
using test::TestServer;

constexpr Limits kQuick{1500};
const std::string kBody = std::string("VQX\x07", 4) + std::string(3000, '\x5a') + "end";

std::string read_all(ByteReader& in) {
  std::string out;
  uint8_t buf[4096];
  for (std::size_t n; (n = in.read(buf, sizeof buf)) > 0;)
    out.append(reinterpret_cast<const char*>(buf), n);
  return out;
}

struct Fetch {
  int fd = -1;  // 0 when a body came, -1 when not
  std::string body;
  std::string err;
};

Fetch fetch(const std::string& url, const Proxy& proxy = {}, const Limits& limits = kQuick) {
  Fetch f;
  testing::internal::CaptureStderr();
  std::unique_ptr<HttpStream> in = open_url(url.c_str(), proxy, limits);
  f.err = testing::internal::GetCapturedStderr();
  if (in) {
    f.fd = 0;
    f.body = read_all(*in);
  }
  return f;
}

// Whether the request carries this header line.
bool has_line(const std::string& request, const std::string& line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

void serve_body(int fd, const std::string&) {
  send_text(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/x-vrq\r\n\r\n" + kBody);
}

std::string request_line(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

TEST(HttpClient, FetchesBodyWithUserInfoAndBlanks) {
  TestServer server(serve_body);
  const std::string port = std::to_string(server.port());
  const Fetch f = fetch("http://joe:s3cret@127.0.0.1:" + port + "/music/my song.vrq");
  ASSERT_GE(f.fd, 0) << f.err;
  EXPECT_EQ(f.body, kBody);
  EXPECT_EQ(f.err, "");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string req = server.requests()[0];
  EXPECT_EQ(request_line(req), "GET /music/my%20song.vrq HTTP/1.1");
  for (const std::string& line :
       {std::string("User-Agent: Mozilla/4.72P4"), "Host: 127.0.0.1:" + port,
        std::string("Accept: audio/mpeg, audio/x-mpegurl, */*"),
        std::string("Authorization: Basic am9lOnMzY3JldA==")})
    EXPECT_TRUE(has_line(req, line)) << line << "\n" << req;
  EXPECT_EQ(req.find("s3cret"), std::string::npos);
}

TEST(HttpClient, ProxyGetsTheWholeUrlAndOwnHostHeader) {
  TestServer proxy_server(serve_body);
  const std::string at = "127.0.0.1:" + std::to_string(proxy_server.port());
  const Proxy proxy{true, "127.0.0.1", std::to_string(proxy_server.port()), "http://" + at};
  struct Case {
    const char* url;
    const char* line;
    const char* host;  // HTTP/1.1: the Host header names the origin, also through a proxy
  } const cases[] = {
      {"http://media.invalid:8000/a b.vrq", "GET http://media.invalid:8000/a%20b.vrq HTTP/1.1",
       "Host: media.invalid:8000"},
      {"media.invalid/x.vrq", "GET http://media.invalid/x.vrq HTTP/1.1", "Host: media.invalid"},
  };
  for (const Case& c : cases) {
    const Fetch f = fetch(c.url, proxy);
    ASSERT_GE(f.fd, 0) << f.err;
    EXPECT_EQ(f.body, kBody);
    const std::string req = proxy_server.requests().back();
    EXPECT_EQ(request_line(req), c.line);
    EXPECT_TRUE(has_line(req, c.host)) << req;
  }
  // ftp:// goes to the proxy as a whole URL.
  const Fetch f = fetch("ftp://files.invalid/x.vrq", proxy);
  ASSERT_GE(f.fd, 0) << f.err;
  EXPECT_TRUE(
      request_line(proxy_server.requests().back()).starts_with("GET ftp://files.invalid/x.vrq"));
}

TEST(HttpClient, FtpWithoutProxyIsRefusedBeforeConnecting) {
  TestServer server(serve_body);
  const Fetch f = fetch("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x.vrq");
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(f.err, "\r\nvqpdec: Downloading from ftp servers without PROXY not allowed\r\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, NamesRefusedWithoutConnecting) {
  struct Case {
    std::string name;
    const char* err;
  } const cases[] = {
      {"song.vrq", ""},
      {"http://127.0.0.1:1/" + std::string(kMaxUrl, 'x'),
       "\r\nvqpdec: URL longer than 1023 characters\r\n"},
  };
  for (const Case& c : cases) {
    const Fetch f = fetch(c.name);
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(f.err, c.err);
  }
}

// Serves /hop/N as a redirection to /hop/N+1 until `hops`, then the body.
TestServer::Handler hops_then_body(int hops, const uint16_t& port) {
  return [hops, &port](int fd, const std::string& request) {
    const std::size_t at = request.find("/hop/");
    const int n = at == std::string::npos ? 0 : std::atoi(request.c_str() + at + 5);
    if (n >= hops) return serve_body(fd, request);
    send_text(fd, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) +
                      "/hop/" + std::to_string(n + 1) + "\r\n\r\n");
  };
}

TEST(HttpClient, FollowsAtMostFiveRedirections) {
  for (const int hops : {1, 5, 6}) {
    uint16_t port = 0;
    TestServer server(hops_then_body(hops, port));
    port = server.port();
    const Fetch f = fetch(server.base() + "/hop/0");
    if (hops <= 5) {
      ASSERT_GE(f.fd, 0) << f.err;
      EXPECT_EQ(f.body, kBody);
    } else {
      EXPECT_EQ(f.fd, -1);
      EXPECT_EQ(f.err, "\r\nvqpdec: Too many HTTP relocations.\r\n");
    }
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(std::min(hops, 5) + 1));
    EXPECT_EQ(request_line(server.requests().back()),
              "GET /hop/" + std::to_string(std::min(hops, 5)) + " HTTP/1.1");
  }
}

TEST(HttpClient, RedirectionLoopAndMissingLocationEnd) {
  struct Case {
    const char* reply;
    std::size_t requests;
  } const cases[] = {
      {"HTTP/1.0 302 Found\r\nLocation: %s/loop\r\n\r\n", 6},
      {"HTTP/1.0 303 See Other\r\nServer: t\r\n\r\n", 1},
  };
  for (const Case& c : cases) {
    std::string base;
    TestServer server([&](int fd, const std::string&) {
      std::string reply = c.reply;
      if (const std::size_t at = reply.find("%s"); at != std::string::npos)
        reply.replace(at, 2, base);
      send_text(fd, reply);
    });
    base = server.base();
    const Fetch f = fetch(base + "/loop");
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(f.err, "\r\nvqpdec: Too many HTTP relocations.\r\n");
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST(HttpClient, ErrorStatusIsReported) {
  TestServer server([](int fd, const std::string&) {
    send_text(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n");
  });
  const Fetch f = fetch(server.base() + "/missing.vrq");
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(f.err, "\r\nvqpdec: HTTP request failed: 404 Not Found\r\r\n");
}

TEST(HttpClient, NothingListeningIsAConnectError) {
  uint16_t port = 0;
  {
    TestServer gone(serve_body, 0);
    port = gone.port();
  }
  const Fetch f = fetch("http://127.0.0.1:" + std::to_string(port) + "/x.vrq");
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(f.err, "\r\nvqpdec: Could not open/connect socket: Connection refused\r\n");
}

TEST(HttpClient, PortOutOfRangeIsNotWrappedAround) {
  const Fetch f = fetch("http://127.0.0.1:65616/x.vrq");
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(f.err, "\r\nvqpdec: Could not open/connect socket: Invalid argument\r\n");
}

TEST(HttpClient, HostileServersEndInBoundedTime) {
  struct Case {
    const char* what;
    TestServer::Handler handler;
    const char* message;
  } const cases[] = {
      {"endless header lines",
       [](int fd, const std::string&) {
         send_text(fd, "HTTP/1.0 200 OK\r\n");
         for (int i = 0; i < 1'000'000 && send_text(fd, "X-Filler: abcdefghijklmnop\r\n"); ++i) {
         }
       },
       "HTTP reply header longer than"},
      {"a line without end",
       [](int fd, const std::string&) {
         send_text(fd, "HTTP/1.0 200 OK\r\nX-Run-On: ");
         const std::string chunk(4096, 'z');
         for (int i = 0; i < 10'000 && send_text(fd, chunk); ++i) {
         }
       },
       "HTTP reply header longer than"},
      {"a line cut by the end of the connection",
       [](int fd, const std::string&) { send_text(fd, "HTTP/1.0 200 OK\r\nX-Cut: abc"); },
       "read from socket: Error reading from socket or unexpected EOF"},
      {"a stalled reply",
       [](int fd, const std::string&) {
         send_text(fd, "HTTP/1.0 200 OK\r\n");
         test::wait_for_close(fd, 5000);
       },
       "read from socket: the server did not answer in time"},
      {"silence", [](int fd, const std::string&) { test::wait_for_close(fd, 5000); },
       "read from socket: the server did not answer in time"},
  };
  for (const Case& c : cases) {
    TestServer server(c.handler);
    const Fetch f = fetch(server.base() + "/x.vrq", {}, Limits{300});
    EXPECT_EQ(f.fd, -1) << c.what;
    EXPECT_NE(f.err.find(c.message), std::string::npos) << c.what << ": " << f.err;
  }
}

// Credentials go to the scheme, host and port they were given for, never to another server that
// a redirection names; a redirection with its own user information brings its own.
TEST(HttpClient, CredentialsStayWithTheirOrigin) {
  std::string location;
  const auto redirect = [&](int fd, const std::string& request) {
    if (request.starts_with("GET /first "))
      send_text(fd, "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n");
    else
      serve_body(fd, request);
  };
  TestServer a(redirect);
  TestServer same_host_other_port(serve_body);
  TestServer other_host(serve_body, 16, "127.0.0.2");
  if (other_host.port() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  const std::string joe = "Authorization: Basic am9lOnMzY3JldA==\r\n";  // joe:s3cret
  const std::string ann = "Authorization: Basic YW5uOnB3\r\n";          // ann:pw
  struct Case {
    std::string location;
    TestServer* second;
    std::string second_sees;  // the Authorization line the redirected request carries
  } const cases[] = {
      {a.base() + "/second.vrq", &a, joe},
      {"http://" + a.host_port() + "/second.vrq", &a, joe},
      {other_host.base() + "/s.vrq", &other_host, ""},
      {same_host_other_port.base() + "/s.vrq", &same_host_other_port, ""},
      {"http://ann:pw@" + other_host.host_port() + "/s.vrq", &other_host, ann},
  };
  for (const Case& c : cases) {
    location = c.location;
    const std::size_t before = c.second->requests().size();
    const Fetch f = fetch("http://joe:s3cret@" + a.host_port() + "/first");
    ASSERT_GE(f.fd, 0) << f.err;
    EXPECT_EQ(f.body, kBody);
    const std::size_t asked = c.second == &a ? 2 : 1;  // the first request is also a's
    const std::string first = a.requests()[a.requests().size() - asked];
    EXPECT_NE(first.find(joe), std::string::npos) << first;
    ASSERT_EQ(c.second->requests().size(), before + asked) << c.location;
    const std::string second = c.second->requests().back();
    const std::size_t at = second.find("Authorization:");
    const std::string seen =
        at == std::string::npos ? "" : second.substr(at, second.find("\r\n", at) + 2 - at);
    EXPECT_EQ(seen, c.second_sees) << c.location;
    EXPECT_EQ(second.find("s3cret"), std::string::npos);
  }
}

TEST(HttpClient, SilentServerIsReportedAsATimeout) {
  TestServer server([](int fd, const std::string&) { test::wait_for_close(fd, 5000); });
  errno = 0;
  const Fetch f = fetch(server.base() + "/x.vrq", {}, Limits{300});
  const int error = errno;
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(f.err, "\r\nvqpdec: read from socket: the server did not answer in time\r\n");
  EXPECT_EQ(error, ETIMEDOUT);
}

TEST(HttpClient, StalledBodyEndsTheReadInsteadOfHanging) {
  TestServer server([](int fd, const std::string&) {
    send_text(fd, "HTTP/1.0 200 OK\r\n\r\npartial");
    test::wait_for_close(fd, 5000);
  });
  testing::internal::CaptureStderr();
  const auto in = open_url((server.base() + "/x.vrq").c_str(), {}, Limits{300});
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in), "partial");
}

// What HTTP/1.1 servers send: chunked bodies, relative and lower-case redirections.
TEST(HttpClient, ChunkedBodiesAndRelativeRedirections) {
  TestServer server([](int fd, const std::string& request) {
    if (request.starts_with("GET /old/")) {
      send_text(fd,
                "HTTP/1.1 301 Moved\r\nlocation: ../new/chunked.vrq\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < kBody.size(); at += 1000) {
      const std::string piece = kBody.substr(at, 1000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      reply += size + piece + "\r\n";
    }
    send_text(fd, reply + "0\r\n\r\n");
  });
  const Fetch f = fetch(server.base() + "/old/x.vrq");
  ASSERT_GE(f.fd, 0) << f.err;
  EXPECT_EQ(f.body, kBody);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(request_line(server.requests()[1]), "GET /new/chunked.vrq HTTP/1.1");
}

// Proxy credentials go to the proxy as Proxy-Authorization, never as the origin's.
TEST(HttpClient, ProxyCredentialsGoToTheProxyOnly) {
  TestServer proxy_server(serve_body);
  const std::string port = std::to_string(proxy_server.port());
  const Proxy proxy{true, "127.0.0.1", port, "http://pu:pp@127.0.0.1:" + port};
  const Fetch f = fetch("http://media.invalid/x.vrq", proxy);
  ASSERT_GE(f.fd, 0) << f.err;
  const std::string req = proxy_server.requests().back();
  EXPECT_TRUE(has_line(req, "Proxy-Authorization: Basic cHU6cHA=")) << req;
  EXPECT_EQ(req.find("\r\nAuthorization:"), std::string::npos) << req;
}

}  // namespace
}  // namespace varq::dec::http

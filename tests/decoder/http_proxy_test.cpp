// The HTTP input through a real proxy (tinyproxy on 127.0.0.1, started by the test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "decoder/http_input.h"
#include "support/test_support.h"
#include "tests/decoder/http_test_server.h"
#include "tests/decoder/http_tinyproxy.h"

namespace varq::dec::http {
namespace {

std::string random_body(std::size_t size) {
  std::mt19937 rng(11);
  std::string body(size, '\0');
  for (char& c : body) c = static_cast<char>(rng());
  return body;
}

TEST(HttpProxy, BodyArrivesUnchangedThroughTinyproxy) {
  if (!test::have_tool("tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
  const std::string body = random_body(300'000);
  test::TestServer origin([&](int fd, const std::string&) {
    test::send_text(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
  });
  test::TinyProxy proxy(test::scratch_dir("HttpProxy"));
  ASSERT_TRUE(proxy.ready());

  testing::internal::CaptureStderr();
  const std::string port = std::to_string(proxy.port());
  const auto in =
      open_url((origin.base() + "/dir/a b.vrq").c_str(),
               Proxy{true, "127.0.0.1", port, "http://127.0.0.1:" + port}, Limits{5000});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(in) << err;
  std::string got;
  uint8_t buf[8192];
  for (std::size_t n; (n = in->read(buf, sizeof buf)) > 0;)
    got.append(reinterpret_cast<const char*>(buf), n);
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].substr(0, 28), "GET /dir/a%20b.vrq HTTP/1.1\r");
}

}  // namespace
}  // namespace varq::dec::http

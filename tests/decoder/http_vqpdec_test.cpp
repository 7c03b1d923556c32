// vqpdec on URLs: the same PCM as from the file, directly and through tinyproxy, and the
// failures as the user sees them. Servers run on 127.0.0.1 inside the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/decoder/http_test_server.h"
#include "tests/decoder/http_tinyproxy.h"
#include "tests/decoder/stream_builder.h"
#include "tests/decoder/v456_writer.h"

namespace varq::dec {
namespace {

using test::send_text;
using test::TestServer;

class HttpVqpdec : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) ::unsetenv(var);
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::vector<uint8_t> bytes =
        v456_test::make_stream({6, 160, 0, false, true, 2, 40, 77, -1});
    stream_.assign(bytes.begin(), bytes.end());
    test::write_file(dir_ + "/song.vrq", bytes);
  }

  // The file decoded the ordinary way, for comparison.
  std::vector<uint8_t> decoded_file() {
    const test::RunResult r =
        test::run({test::program("vqpdec"), "--silent", dir_ + "/song.vrq", dir_ + "/file.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return test::read_file(dir_ + "/file.wav");
  }

  TestServer::Handler serve_stream() {
    return [this](int fd, const std::string&) {
      send_text(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/x-vrq\r\n\r\n" + stream_);
    };
  }

  std::string dir_;
  std::string stream_;
};

TEST_F(HttpVqpdec, UrlGivesTheSamePcmAsTheFileAndHidesThePassword) {
  TestServer server(serve_stream());
  const std::string url =
      "http://joe:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/my song.vrq";
  const test::RunResult r = test::run({test::program("vqpdec"), url, dir_ + "/url.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::read_file(dir_ + "/url.wav"), decoded_file());

  EXPECT_NE(r.err.find("decoding of file 'http://joe:***@127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string req = server.requests()[0];
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /my%20song.vrq HTTP/1.1");
  EXPECT_NE(req.find("\r\nAuthorization: Basic am9lOnMzY3JldA==\r\n"), std::string::npos) << req;
  // An input that cannot move has no tag and no computed bit rate; SV6 shows its header's.
  EXPECT_NE(r.err.find("  160.0 kbps,"), std::string::npos) << r.err;
}

TEST_F(HttpVqpdec, ThroughTinyproxyFromTheEnvironment) {
  if (!test::have_tool("tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
  TestServer origin(serve_stream());
  test::TinyProxy proxy(dir_);
  ASSERT_TRUE(proxy.ready());
  const std::string cmd = "http_proxy=http://127.0.0.1:" + std::to_string(proxy.port()) + "/ " +
                          test::program("vqpdec") + " --silent " + origin.base() + "/song.vrq " +
                          dir_ + "/proxy.wav";
  const test::RunResult r = test::run_shell(cmd);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::read_file(dir_ + "/proxy.wav"), decoded_file());
  ASSERT_EQ(origin.requests().size(), 1u);
  const std::string req = origin.requests()[0];
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /song.vrq HTTP/1.1");
}

TEST_F(HttpVqpdec, EnvironmentChoosesTheProxy) {
  TestServer origin(serve_stream());
  TestServer proxy(serve_stream());
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* env;  // shell assignments
    bool via_proxy;
  } const cases[] = {
      {"http_proxy=http://%s/", true},
      {"HTTP_PROXY=%s", true},
      {"MP3_HTTP_PROXY=%s http_proxy=none", true},
      {"MP3_HTTP_PROXY=none http_proxy=%s", false},
      {"http_proxy= HTTP_PROXY=%s", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string env = c.env;
    while (env.find("%s") != std::string::npos) env.replace(env.find("%s"), 2, at);
    const std::size_t before_origin = origin.requests().size();
    const std::size_t before_proxy = proxy.requests().size();
    const test::RunResult r = test::run_shell(env + " " + test::program("vqpdec") + " --silent " +
                                              origin.base() + "/song.vrq /dev/null");
    EXPECT_EQ(r.exit_code, 0) << env << "\n" << r.err;
    EXPECT_EQ(proxy.requests().size() - before_proxy, c.via_proxy ? 1u : 0u) << env;
    EXPECT_EQ(origin.requests().size() - before_origin, c.via_proxy ? 0u : 1u) << env;
    if (c.via_proxy) {
      const std::string req = proxy.requests().back();
      EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET " + origin.base() + "/song.vrq HTTP/1.1");
      // HTTP/1.1: the Host header names the origin, also through a proxy.
      EXPECT_NE(req.find("\r\nHost: " + origin.host_port() + "\r\n"), std::string::npos) << req;
    }
  }
}

TEST_F(HttpVqpdec, NameThatIsNoFileIsTriedAsUrlWithoutScheme) {
  TestServer origin(serve_stream());
  TestServer proxy(serve_stream());
  const std::string name = "127.0.0.1:" + std::to_string(origin.port()) + "/song.vrq";
  const test::RunResult direct =
      test::run({test::program("vqpdec"), "--silent", name, dir_ + "/direct.wav"});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_EQ(test::read_file(dir_ + "/direct.wav"), decoded_file());
  ASSERT_EQ(origin.requests().size(), 1u);

  const test::RunResult via =
      test::run_shell("http_proxy=127.0.0.1:" + std::to_string(proxy.port()) + " " +
                      test::program("vqpdec") + " --silent " + name + " /dev/null");
  ASSERT_EQ(via.exit_code, 0) << via.err;
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string req = proxy.requests()[0];
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://" + name + " HTTP/1.1");
}

TEST_F(HttpVqpdec, FailuresEndTheRunWithTheirMessages) {
  std::string base;
  TestServer server([&](int fd, const std::string& request) {
    if (request.starts_with("GET /gone"))
      send_text(fd, "HTTP/1.0 404 Not Found\r\n\r\n");
    else
      send_text(fd, "HTTP/1.0 302 Found\r\nLocation: " + base + "/loop\r\n\r\n");
  });
  base = server.base();
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string message;
  } const cases[] = {
      {"http://u:pw@127.0.0.1:" + port + "/gone.vrq",
       "\nvqpdec: HTTP request failed: 404 Not Found\n"
       "\nvqpdec: Can't open input file 'http://u:***@127.0.0.1:" +
           port + "/gone.vrq'"},
      {base + "/loop", "\nvqpdec: Too many HTTP relocations.\n"},
      {"ftp://127.0.0.1:" + port + "/x.vrq",
       "\nvqpdec: Downloading from ftp servers without PROXY not allowed\n"},
  };
  for (const Case& c : cases) {
    const test::RunResult r = test::run({test::program("vqpdec"), c.url, dir_ + "/out.wav"});
    EXPECT_EQ(r.exit_code, 1) << c.url;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.url << "\n" << r.err;
    EXPECT_EQ(r.err.find(":pw@"), std::string::npos) << r.err;
  }
  EXPECT_EQ(server.requests().size(), 1u + 6u);  // nothing for ftp://
}

TEST_F(HttpVqpdec, MissingOrOverlongBodies) {
  const std::vector<uint8_t> want = decoded_file();
  // Garbage behind the stream is never read; the server stops when the decoder hangs up.
  TestServer endless([this](int fd, const std::string&) {
    send_text(fd, "HTTP/1.0 200 OK\r\n\r\n" + stream_);
    const std::string junk(65536, '\x55');
    for (int i = 0; i < 2000 && send_text(fd, junk); ++i) {
    }
  });
  const test::RunResult more = test::run(
      {test::program("vqpdec"), "--silent", endless.base() + "/x.vrq", dir_ + "/more.wav"});
  EXPECT_EQ(more.exit_code, 0);
  EXPECT_EQ(test::read_file(dir_ + "/more.wav"), want);

  TestServer empty([](int fd, const std::string&) { send_text(fd, "HTTP/1.0 200 OK\r\n\r\n"); });
  const test::RunResult none =
      test::run({test::program("vqpdec"), empty.base() + "/x.vrq", dir_ + "/none.wav"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_FALSE(test::file_exists(dir_ + "/none.wav"));
  EXPECT_NE(none.err.find("Input File is not a VRQ file"), std::string::npos) << none.err;
}

TEST_F(HttpVqpdec, Id3v2PrefixCannotBeSkippedOnAUrl) {
  const std::string tagged =
      std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + std::string(257, '\0') + stream_;
  TestServer server(
      [&](int fd, const std::string&) { send_text(fd, "HTTP/1.0 200 OK\r\n\r\n" + tagged); });
  const test::RunResult r =
      test::run({test::program("vqpdec"), server.base() + "/tagged.vrq", dir_ + "/out.wav"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("Stream was corrupted by an ID3 Version 2 tagger"), std::string::npos);
  EXPECT_NE(r.err.find("\n\nSorry, recovering fails.\n"), std::string::npos) << r.err;
}

TEST_F(HttpVqpdec, UrlShowsNoTagAndNoBitRate) {
  StreamHeader h;
  h.maxBand = 31;
  h.profile = 10;
  test::StreamBuilder builder(h);
  for (int i = 0; i < 3; ++i) builder.add_frame(test::silent_frame());
  std::vector<uint8_t> bytes = builder.finish(500);
  std::string tag(128, '\0');
  tag.replace(0, 3, "TAG");
  tag.replace(3, 13, "Over The Wire");
  tag[127] = 12;
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  test::write_file(dir_ + "/tagged.vrq", bytes);
  const std::string served(bytes.begin(), bytes.end());
  TestServer server(
      [&](int fd, const std::string&) { send_text(fd, "HTTP/1.0 200 OK\r\n\r\n" + served); });

  const test::RunResult file =
      test::run({test::program("vqpdec"), dir_ + "/tagged.vrq", dir_ + "/file.wav"});
  const test::RunResult url =
      test::run({test::program("vqpdec"), server.base() + "/tagged.vrq", dir_ + "/url.wav"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  ASSERT_EQ(url.exit_code, 0) << url.err;
  EXPECT_NE(file.err.find("Over The Wire"), std::string::npos) << file.err;
  EXPECT_NE(file.err.find(" kbps,"), std::string::npos) << file.err;
  EXPECT_EQ(url.err.find("Over The Wire"), std::string::npos) << url.err;
  EXPECT_EQ(url.err.find(" kbps,"), std::string::npos) << url.err;
  EXPECT_NE(url.err.find(", SV 7.0, Profile 'Standard'"), std::string::npos) << url.err;
  EXPECT_EQ(test::read_file(dir_ + "/url.wav"), test::read_file(dir_ + "/file.wav"));
}

}  // namespace
}  // namespace varq::dec

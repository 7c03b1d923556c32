// vqpdec on https:// URLs against a TLS server on 127.0.0.1 (Python's http.server in an SSL
// socket) with a certificate made for the test, trusted through CURL_CA_BUNDLE or SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "tests/decoder/http_tinyproxy.h"
#include "tests/decoder/v456_writer.h"

namespace varq::dec {
namespace {

// Serves the folder's song.vrq, chunked under /chunked/, and a relative lower-case redirection
// under /moved; every request's headers are appended to requests.log.
constexpr const char* kServer = R"(
import http.server, ssl, sys, os
os.chdir(sys.argv[1])
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        with open("requests.log", "a") as log:
            log.write(self.requestline + "\n" + str(self.headers) + "\n")
        if self.path.startswith("/moved"):
            self.send_response(302); self.send_header("location", "chunked/song.vrq")
            self.send_header("Content-Length", "0"); self.end_headers(); return
        data = open("song.vrq", "rb").read()
        self.send_response(200)
        if self.path.startswith("/chunked/"):
            self.send_header("Transfer-Encoding", "chunked"); self.end_headers()
            for i in range(0, len(data), 777):
                piece = data[i:i + 777]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(data))); self.end_headers()
            self.wfile.write(data)
server = http.server.HTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("cert.pem", "key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open("port.tmp", "w") as f: f.write(str(server.server_address[1]))
os.rename("port.tmp", "port")
server.timeout = 1
for _ in range(120):
    server.handle_request()
    if os.path.exists("stop"): break
)";

class HttpsVqpdec : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool("openssl") || !test::have_tool("python3"))
      GTEST_SKIP() << "openssl or python3 not installed";
    dir_ = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    test::write_file(dir_ + "/song.vrq",
                     v456_test::make_stream({6, 160, 0, false, true, 2, 40, 77, -1}));
    const test::RunResult cert = test::run_shell(
        "cd '" + dir_ +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
        "-out cert.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>&1");
    ASSERT_EQ(cert.exit_code, 0) << cert.out;
    test::write_file(dir_ + "/server.py", std::string(kServer));
    server_ = ::fork();
    if (server_ == 0) {
      ::execlp("python3", "python3", (dir_ + "/server.py").c_str(), dir_.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !test::file_exists(dir_ + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(test::file_exists(dir_ + "/port")) << "the TLS server did not start";
    const auto port = test::read_file(dir_ + "/port");
    base_ = "https://127.0.0.1:" + std::string(port.begin(), port.end());
  }
  void TearDown() override {
    if (server_ <= 0) return;
    test::write_file(dir_ + "/stop", std::string());
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
  test::RunResult vqpdec(const std::string& env, const std::string& url, const std::string& out) {
    return test::run_shell("cd '" + dir_ + "' && " + env + " timeout 60 '" +
                           test::program("vqpdec") + "' --overwrite '" + url + "' " + out +
                           " < /dev/null");
  }
  std::string dir_, base_;
  pid_t server_ = -1;
};

TEST_F(HttpsVqpdec, TrustedCertificateGivesTheFilesPcm) {
  ASSERT_EQ(vqpdec("", dir_ + "/song.vrq", "file.wav").exit_code, 0);
  const std::vector<uint8_t> want = test::read_file(dir_ + "/file.wav");
  struct Case {
    const char* env;
    std::string url;
  } const cases[] = {
      {"CURL_CA_BUNDLE=cert.pem", base_ + "/song.vrq"},
      {"CURL_CA_BUNDLE= SSL_CERT_FILE=cert.pem", base_ + "/chunked/song.vrq"},
      {"CURL_CA_BUNDLE=cert.pem", base_ + "/moved"},
  };
  for (const Case& c : cases) {
    const test::RunResult r = vqpdec(c.env, c.url, "url.wav");
    EXPECT_EQ(r.exit_code, 0) << c.url << "\n" << r.err;
    EXPECT_EQ(test::read_file(dir_ + "/url.wav"), want) << c.url;
  }
}

TEST_F(HttpsVqpdec, CredentialsAreSentAndHidden) {
  const std::string url = "https://joe:s3cret@" + base_.substr(8) + "/song.vrq";
  const test::RunResult r = vqpdec("CURL_CA_BUNDLE=cert.pem", url, "/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("decoding of file 'https://joe:***@127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  const auto log = test::read_file(dir_ + "/requests.log");
  const std::string seen(log.begin(), log.end());
  EXPECT_NE(seen.find("GET /song.vrq HTTP/1.1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Authorization: Basic am9lOnMzY3JldA=="), std::string::npos) << seen;
}

TEST_F(HttpsVqpdec, UntrustedCertificateIsRefused) {
  const test::RunResult r =
      vqpdec("CURL_CA_BUNDLE=/dev/null SSL_CERT_FILE=/dev/null", base_ + "/song.vrq", "url.wav");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("vqpdec: Could not open/connect socket: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vqpdec: Can't open input file '" + base_ + "/song.vrq'"), std::string::npos)
      << r.err;
  EXPECT_FALSE(test::file_exists(dir_ + "/url.wav"));
}

// https:// goes through https_proxy (a CONNECT tunnel), never through http_proxy.
TEST_F(HttpsVqpdec, ThroughTheHttpsProxy) {
  const std::string trust = "CURL_CA_BUNDLE=cert.pem http_proxy=http://127.0.0.1:1 ";
  test::RunResult r =
      vqpdec(trust + "https_proxy=http://127.0.0.1:1", base_ + "/song.vrq", "x.wav");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("vqpdec: Could not open/connect socket: "), std::string::npos) << r.err;
  r = vqpdec(trust + "https_proxy=none", base_ + "/song.vrq", "/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (!test::have_tool("tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
  test::TinyProxy proxy(dir_);
  ASSERT_TRUE(proxy.ready());
  r = vqpdec(trust + "https_proxy=http://127.0.0.1:" + std::to_string(proxy.port()),
             base_ + "/song.vrq", "/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
}  // namespace varq::dec

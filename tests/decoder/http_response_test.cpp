// The HTTP reply parser fed from memory: status handling, headers, hostile and mangled replies.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder/http_input.h"

namespace varq::dec::http {
namespace {

constexpr std::size_t kLine = 64;

struct Parsed {
  Reply reply;
  std::string location;
  std::string err;
  int left;  // first byte not consumed, -1 at the end
};

Parsed parse(const std::string& text, std::size_t line = kLine) {
  MemorySource src({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  Parsed out{};
  testing::internal::CaptureStderr();
  out.reply = read_response(src, line, out.location);
  out.err = testing::internal::GetCapturedStderr();
  out.left = src.next();
  return out;
}

const std::string kEofMessage =
    "\r\nvqpdec: read from socket: Error reading from socket or unexpected EOF\r\n";

TEST(HttpResponse, StatusAndHeaders) {
  struct Case {
    const char* text;
    Reply reply;
    const char* location;
    const char* err;
  } const cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Type: audio/x\r\n\r\nB", Reply::body, "", ""},
      {"HTTP/1.1 206 Partial\nX: y\n\nB", Reply::body, "", ""},
      {"ICY 200 OK\r\n\r\nB", Reply::body, "", ""},
      {"garbage-without-blank\r\n\r\nB", Reply::body, "", ""},
      {"HTTP/1.0 302 Found\r\nLocation: http://h/n.vrq\r\n\r\nB", Reply::redirect, "http://h/n.vrq",
       ""},
      {"HTTP/1.0 301 Moved\r\nLocation: http://h/a\r\nLocation: http://h/b\n\nB", Reply::redirect,
       "http://h/b", ""},
      {"HTTP/1.0 302 Found\r\nlocation: http://h/n\r\n\r\nB", Reply::redirect, "http://h/n", ""},
      {"HTTP/1.0 302 Found\r\nLocation:\r\n\r\nB", Reply::redirect, "", ""},
      {"HTTP/1.0 200 OK\r\nLocation: http://h/ignored\r\n\r\nB", Reply::body, "http://h/ignored",
       ""},
      {"HTTP/1.0 404 Not Found\r\n\r\n", Reply::failed, "",
       "\r\nvqpdec: HTTP request failed: 404 Not Found\r\r\n"},
      {"HTTP/1.0 500 Oops\n", Reply::failed, "", "\r\nvqpdec: HTTP request failed: 500 Oops\r\n"},
      {"HTTP/1.0 1xx\r\n", Reply::failed, "", "\r\nvqpdec: HTTP request failed: 1xx\r\r\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.reply, c.reply) << c.text;
    EXPECT_EQ(p.location, c.location) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
    if (p.reply != Reply::failed) {
      EXPECT_EQ(p.left, 'B') << "body must start right after headers";
    }
  }
}

TEST(HttpResponse, EndOfDataBeforeTheEmptyLineFails) {
  for (const char* text :
       {"", "HTTP/1.0 200 OK", "HTTP/1.0 200 OK\r\n", "HTTP/1.0 200 OK\r\nX: 1"}) {
    const Parsed p = parse(text);
    EXPECT_EQ(p.reply, Reply::failed) << text;
    EXPECT_EQ(p.err, kEofMessage) << text;
  }
  // A cut status line is still judged by its code before the read failure counts.
  const Parsed cut = parse("HTTP/1.0 403 Forb");
  EXPECT_EQ(cut.err, kEofMessage + "\r\nvqpdec: HTTP request failed: 403 Forb");
}

TEST(HttpResponse, LongLinesAreSplitAtTheBuffer) {
  // A line reaching the buffer length less 2 is ended there; the rest is a new header line.
  const std::string value(3 * kLine, 'x');
  const Parsed p = parse("HTTP/1.0 200 OK\r\nX-Long: " + value + "\r\n\r\nB");
  EXPECT_EQ(p.reply, Reply::body);
  EXPECT_EQ(p.left, 'B');

  // A Location longer than the line keeps what fitted into the line.
  const Parsed loc = parse("HTTP/1.0 302 F\r\nLocation: http://h/" + value + "\r\n\r\n");
  EXPECT_EQ(loc.location, "http://h/" + value.substr(0, kLine - 2 - 10 - 9));
}

TEST(HttpResponse, LocationIsCutToTheWorkingUrl) {
  const std::string url = "http://h/" + std::string(2 * kMaxUrl, 'u');
  const Parsed p = parse("HTTP/1.0 302 F\r\nLocation: " + url + "\r\n\r\n", 4 * kMaxUrl);
  EXPECT_EQ(p.location, url.substr(0, kMaxUrl));
}

TEST(HttpResponse, EndlessHeadersAreRefused) {
  std::string text = "HTTP/1.0 200 OK\r\n";
  while (text.size() <= kMaxHeaderBytes + 100) text += "X-Filler: 0123456789\r\n";
  text += "\r\n";
  const Parsed p = parse(text);
  EXPECT_EQ(p.reply, Reply::failed);
  EXPECT_NE(p.err.find("vqpdec: HTTP reply header longer than"), std::string::npos) << p.err;

  // The same bound holds for one line without end, cut into buffer-sized pieces.
  const Parsed run_on = parse("HTTP/1.0 200 OK\r\nX: " + std::string(kMaxHeaderBytes + 10, 'y'));
  EXPECT_EQ(run_on.reply, Reply::failed);
  EXPECT_NE(run_on.err.find("longer than"), std::string::npos);
}

TEST(HttpResponse, MangledRepliesNeverBreakTheParser) {
  const std::vector<std::string> seeds = {
      "HTTP/1.0 200 OK\r\nContent-Type: audio/x\r\n\r\nBODY",
      "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/x\r\n\r\n",
      "HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\n",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text[at] = static_cast<char>(rng());
          break;
        case 1:
          text.erase(at, 1 + rng() % 8);
          break;
        case 2:
          text.insert(at, std::string(1 + rng() % 200, static_cast<char>(rng())));
          break;
        default:
          text.resize(at);
          break;
      }
    }
    const Parsed p = parse(text, 8 + rng() % 100);
    EXPECT_LE(p.location.size(), kMaxUrl);
    if (p.reply != Reply::failed) {
      EXPECT_EQ(p.err, "") << "success with a message";
    }
  }
}

}  // namespace
}  // namespace varq::dec::http

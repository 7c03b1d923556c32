// URL text handling of the HTTP input: parsing, user information, proxy choice, the URL asked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "decoder/http_input.h"

namespace varq::dec::http {
namespace {

TEST(HttpUrl, ParsesHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* path;
  } const cases[] = {
      {"http://example.org/a/b.vrq", "example.org", "80", "/a/b.vrq"},
      {"http://example.org:8080/x", "example.org", "8080", "/x"},
      {"ftp://10.0.0.1:21/pub/f.vrq", "10.0.0.1", "21", "/pub/f.vrq"},
      {"example.org/x", "example.org", "80", "/x"},
      {"http://[::1]:99/v", "::1", "99", "/v"},
      {"http://[fe80::1]/v", "fe80::1", "80", "/v"},
      {"http://user:pw@host:81/p", "host", "81", "/p"},
      {"http://host/p@q", "host", "80", "/p@q"},
      {"http://host", "host", "80", "/"},
      {"http://host:", "host", "80", "/"},
      {"https://joe:pw@secure.example/s.vrq", "secure.example", "443", "/s.vrq"},
  };
  for (const Case& c : cases) {
    const Endpoint e = parse_url(c.url);
    EXPECT_EQ(e.host, c.host) << c.url;
    EXPECT_EQ(e.port, c.port) << c.url;
    EXPECT_EQ(e.path, c.path) << c.url;
  }
}

TEST(HttpUrl, WorkingUrlEncodesBlanksAndSplitsUserInfo) {
  struct Case {
    const char* name;
    const char* url;
    const char* user_info;
  } const cases[] = {
      {"http://h/a b  c.vrq", "http://h/a%20b%20%20c.vrq", ""},
      {"http://joe:s3cret@h:8/dir/x y.vrq", "http://h:8/dir/x%20y.vrq", "joe:s3cret"},
      {"http://joe@h/x", "http://h/x", "joe"},
      {"joe:pw@h/x", "h/x", "joe:pw"},
      {"http://h/dir@x/y", "http://h/dir@x/y", ""},
      {"ftp://anon:me@h/f", "ftp://h/f", "anon:me"},
  };
  for (const Case& c : cases) {
    WorkingUrl w;
    ASSERT_TRUE(make_working_url(c.name, w)) << c.name;
    EXPECT_EQ(w.url, c.url) << c.name;
    EXPECT_EQ(w.user_info, c.user_info) << c.name;
  }
}

TEST(HttpUrl, WorkingUrlIsBounded) {
  WorkingUrl w;
  const std::string fits = "http://h/" + std::string(kMaxUrl - 9, 'a');
  EXPECT_TRUE(make_working_url(fits, w));
  EXPECT_EQ(w.url.size(), kMaxUrl);
  EXPECT_FALSE(make_working_url(fits + "a", w));
  // Each blank grows to three characters before the bound is checked.
  EXPECT_FALSE(make_working_url("http://h/" + std::string(kMaxUrl / 3, ' '), w));
}

TEST(HttpUrl, Base64MatchesTheStandardAlphabetAndPadding) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef", "++8="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
}

TEST(HttpUrl, DisplayHidesThePassword) {
  struct Case {
    const char* name;
    const char* shown;
  } const cases[] = {
      {"http://joe:s3cret@h/x.vrq", "http://joe:***@h/x.vrq"},
      {"ftp://joe:a:b@h/x", "ftp://joe:***@h/x"},
      {"joe:pw@h/x", "joe:***@h/x"},
      {"http://joe@h/x", "http://joe@h/x"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://joe:@h/x", "http://joe:***@h/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_for_display(c.name), c.shown) << c.name;
}

class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* var : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) ::unsetenv(var);
  }
};

TEST_F(ProxyEnvironment, FirstExistingVariableDecides) {
  struct Case {
    const char* mp3;
    const char* lower;
    const char* upper;
    bool use;
    const char* host;
    const char* port;
  } const cases[] = {
      {nullptr, nullptr, nullptr, false, "", ""},
      {nullptr, "http://127.0.0.1:3128/", nullptr, true, "127.0.0.1", "3128"},
      {nullptr, nullptr, "proxy.lan:8080", true, "proxy.lan", "8080"},
      {"mp3.lan:1", "low.lan:2", "up.lan:3", true, "mp3.lan", "1"},
      {nullptr, "low.lan", "up.lan:3", true, "low.lan", "80"},
      // An existing but empty or "none" variable means no proxy, even if a later one is set.
      {"", "low.lan:2", nullptr, false, "", ""},
      {nullptr, "none", "up.lan:3", false, "", ""},
      {nullptr, "None", nullptr, true, "None", "80"},
  };
  for (const Case& c : cases) {
    clear();
    if (c.mp3) ::setenv("MP3_HTTP_PROXY", c.mp3, 1);
    if (c.lower) ::setenv("http_proxy", c.lower, 1);
    if (c.upper) ::setenv("HTTP_PROXY", c.upper, 1);
    const Proxy p = proxy_from_environment();
    EXPECT_EQ(p.use, c.use);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
  }
}

TEST(HttpRequest, NameWithoutSchemeIsAnHttpUrl) {
  struct Case {
    const char* url;
    const char* asked;
  } const cases[] = {
      {"http://h:81/a%20b", "http://h:81/a%20b"},
      {"h/x", "http://h/x"},
      {"ftp://h/x", "ftp://h/x"},
      {"https://h/x", "https://h/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_url({c.url, ""}), c.asked);
  // Credentials of an https URL belong to https, not to http on the same host.
  EXPECT_FALSE(origin_of("https://h/x") == origin_of("http://h/x"));
  EXPECT_TRUE(origin_of("https://H:443/y") == origin_of("https://h/x"));
}

}  // namespace
}  // namespace varq::dec::http

// The header lines of one hop, without a server: what goes on the wire and in which order.
#include "market/request_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using Headers = std::map<std::string, std::string>;

// Content-Length comes first when there is a body, then the caller's headers and the cookie sorted
// by name, then the added lines. In libcurl's notation a bare colon, as in "Accept:", suppresses a
// header, and "X-Empty;" sends one with an empty value.
TEST(HopHeaders, LinesInWireOrder) {
  struct Case {
    const char* name;
    std::string method;
    Headers headers;
    // When false, Authorization, Cookie2 and Www-Authenticate are left out, yet the cookie passed
    // as its own argument still goes.
    bool sendSensitive;
    std::string cookie;
    std::vector<std::string> lines;
    // An empty User-Agent from the caller stays empty and does not fall back to the default.
    std::string userAgent;
    bool gzip;
  } cases[] = {
      {"a GET",
       "GET",
       {{"X-B", " 2 "}, {"Authorization", "Bearer t"}, {"X-A", "1"}},
       true,
       "a=1; b=2",
       {"Authorization: Bearer t", "Cookie: a=1; b=2", "X-A: 1", "X-B: 2",
        "Accept:", "Expect:", "Accept-Encoding: gzip"},
       std::string(kDefaultUserAgent),
       true},
      {"a body",
       "POST",
       {{"Accept", "*/*"}, {"Host", "evil"}, {"Content-Length", "9"}, {"Transfer-Encoding", "x"}},
       true,
       "",
       {"Content-Length: 17", "Accept: */*", "Expect:", "Content-Type:", "Accept-Encoding: gzip"},
       std::string(kDefaultUserAgent),
       true},
      {"after a foreign host",
       "PUT",
       {{"Authorization", "Bearer t"},
        {"Cookie2", "x"},
        {"Www-Authenticate", "y"},
        {"Content-Type", "application/json"}},
       false,
       "stored=1",
       {"Content-Length: 17", "Content-Type: application/json", "Cookie: stored=1",
        "Accept:", "Expect:", "Accept-Encoding: gzip"},
       std::string(kDefaultUserAgent),
       true},
      {"own agent and encoding",
       "GET",
       {{"User-Agent", ""}, {"Accept-Encoding", "br"}, {"X-Empty", ""}},
       true,
       "",
       {"Accept-Encoding: br", "X-Empty;", "Accept:", "Expect:"},
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 17 is the body size: it replaces the caller's Content-Length of 9 in the POST case and
    // is not sent for GET.
    auto h = hopHeaders(c.method, c.headers, c.sendSensitive, c.cookie, 17);
    ASSERT_TRUE(h.has_value()) << h.error();
    EXPECT_EQ(h->lines, c.lines);
    EXPECT_EQ(h->userAgent, c.userAgent);
    EXPECT_EQ(h->askedForGzip, c.gzip);
  }
}

TEST(HopHeaders, AHeaderThatCannotBeSentSafelyIsAnErrorThatNeverShowsItsValue) {
  auto refusal = [](const tl::expected<HopHeaders, std::string>& h) { return h ? std::string("sent") : h.error(); };
  EXPECT_EQ(refusal(hopHeaders("GET", {{"Bad Name", "v"}}, true, "", 0)), R"(invalid header field name "Bad Name")");
  // Let through, the CR LF would make X-Injected a header of its own; the error names the header
  // and leaves out the secret.
  EXPECT_EQ(refusal(hopHeaders("GET", {{"Authorization", "Bearer secret\r\nX-Injected: 1"}}, true, "", 0)),
            R"(invalid header field value for "Authorization")");
  EXPECT_EQ(refusal(hopHeaders("GET", {}, true, "token=se\ncret", 0)), R"(invalid header field value for "Cookie")");
}

TEST(HopHeaders, CookiesAreWrittenAsTheHeaderMayCarryThem) {
  std::string header;
  appendCookie(header, "token", "abc");
  // CR and LF in the name become one dash each, giving na--me; the semicolon, quote and backslash
  // are dropped from the value, giving value.
  appendCookie(header, "na\r\nme", "v;a\"l\\ue");
  appendCookie(header, "sp", "a b,c");
  EXPECT_EQ(header, R"(token=abc; na--me=value; sp="a b,c")");
}

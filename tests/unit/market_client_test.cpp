// The market client against a real HTTPS server on 127.0.0.1.
#include "market/market_client.h"
#include "market/records.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "https_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

// Youpin's condition: repeat after an error, or after a reply of 400 and above.
bool repeatOnErrorOr400(const MarketReply& r) { return r.error.has_value() || (r.status && *r.status >= 400); }

SellItem nanPriced() {
  SellItem item;
  item.Price = std::numeric_limits<double>::quiet_NaN();
  return item;
}

void giveYoupinPolicy(MarketSession& s) { s.setRetryPolicy(3, 5s, 15s, repeatOnErrorOr400); }

class MarketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local addresses never go through a proxy the environment may name.
    ::setenv("no_proxy", "127.0.0.1,localhost,test", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,test", 1);
    srv.start();
    trusted = srv.caFile();
  }
  // The options of a session here: the CA of `trusted`, its waits recorded in `waits`, not slept.
  SessionOptions options() {
    SessionOptions o;
    o.caBundle = trusted;
    o.pause = [this](std::chrono::nanoseconds d) { waits.push_back(d); };
    return o;
  }
  // The same with `listener` told of the replies that ask to slow down.
  SessionOptions listening(std::vector<SlowDown>& heard) {
    SessionOptions o = options();
    o.slowDown = [&heard](const SlowDown& ask) { heard.push_back(ask); };
    return o;
  }

  std::string url(const std::string& path) const { return srv.origin() + path; }

  TestServer srv;
  std::vector<std::chrono::nanoseconds> waits;
  std::string trusted;  // the CA file of the server the sessions talk to
};

// ----- retries -----

TEST_F(MarketClientTest, SessionWithoutPolicySendsOnce) {
  srv.onRequest([](const Request&, Response& res) {
    res.status = 500;
    res.body = "busy";
  });
  MarketSession buff(options());
  srv.failNextConnections(1);
  MarketReply failed = buff.newCall().perform("GET", url("/a"));
  EXPECT_FALSE(failed.status.has_value());
  EXPECT_TRUE(failed.error.has_value());

  MarketReply r = buff.newCall().perform("GET", url("/b"));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 500);
  EXPECT_EQ(r.body, "busy");
  EXPECT_FALSE(r.error.has_value());

  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(waits.empty());
}

TEST_F(MarketClientTest, EveryAttempt404IsSentFourTimesWithGrowingWaits) {
  srv.onRequest([](const Request& req, Response& res) {
    res.status = 404;
    res.body = "attempt " + std::to_string(req.index % 4);
  });
  MarketSession uu(options());
  giveYoupinPolicy(uu);
  // Several calls, so that the random part of the waits is drawn many times.
  for (int call = 0; call < 8; ++call) {
    waits.clear();
    MarketReply r = uu.newCall().perform("GET", url("/inventory"));
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 404);
    EXPECT_EQ(r.body, "attempt 3");
    EXPECT_FALSE(r.error.has_value());
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_GE(waits[0], 5s);
    EXPECT_LT(waits[0], 10s);
    for (int i = 1; i < 3; ++i) {
      EXPECT_GE(waits[i], 7500ms);
      EXPECT_LT(waits[i], 15s);
    }
  }
  EXPECT_EQ(srv.requests().size(), 8u * 4u);
}

TEST_F(MarketClientTest, ConnectFailureThenSuccess) {
  srv.onRequest([](const Request&, Response& res) { res.body = "ok"; });
  srv.failNextConnections(1);
  MarketSession uu(options());
  giveYoupinPolicy(uu);
  MarketReply r = uu.newCall().perform("GET", url("/user"));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_FALSE(r.error.has_value());
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GE(waits[0], 5s);
  EXPECT_LT(waits[0], 10s);
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST_F(MarketClientTest, ConditionsAloneDecideAndWithoutThemErrorsRepeat) {
  srv.onRequest([](const Request&, Response& res) { res.status = 503; });

  // No condition: a failed connection is repeated, up to the retry count...
  MarketSession plain(options());
  plain.setRetryPolicy(2, 1s, 4s, nullptr);
  srv.failNextConnections(3);
  MarketReply failed = plain.newCall().perform("GET", url("/x"));
  EXPECT_FALSE(failed.status.has_value());
  EXPECT_TRUE(failed.error.has_value());
  EXPECT_EQ(waits.size(), 2u);
  // ...while a reply of 503 is no error, so it is not.
  waits.clear();
  EXPECT_EQ(plain.newCall().perform("GET", url("/x")).status, 503);
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(waits.empty());

  // A condition that never asks for a repetition wins over an error.
  waits.clear();
  MarketSession never(options());
  never.setRetryPolicy(3, 1s, 4s, [](const MarketReply&) { return false; });
  srv.failNextConnections(1);
  EXPECT_TRUE(never.newCall().perform("GET", url("/x")).error.has_value());
  EXPECT_TRUE(waits.empty());

  // A call keeps the policy the session had when the call was made.
  MarketSession later(options());
  MarketCall call = later.newCall();
  giveYoupinPolicy(later);
  EXPECT_EQ(call.perform("GET", url("/x")).status, 503);
  EXPECT_TRUE(waits.empty());
}

// ----- a market that asks to slow down -----

TEST(RetryAfter, ReadsSecondsAndDatesAndIgnoresAnythingElse) {
  const std::int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  const std::optional<std::int64_t> none;
  const struct {
    const char* value;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"20", 20},
      {" 20\t", 20},
      {"0", 0},
      {"007", 7},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30},      // the preferred form
      {"Wednesday, 21-Oct-15 07:29:00 GMT", 60},  // the obsolete ones
      {"Wed Oct 21 07:28:45 2015", 45},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0},  // now
      {"99999999999999999999999", 2147483647},
      {"Wed, 21 Oct 2015 07:27:59 GMT", none},  // already past
      {"-5", none},
      {"+5", none},
      {"2.5", none},
      {"1e3", none},
      {"20 seconds", none},
      {"12:00", none},
      {"soon", none},
      {"", none},
      {"  ", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<std::chrono::seconds> got = parseRetryAfter(c.value, now);
    EXPECT_EQ(got ? std::optional<std::int64_t>(got->count()) : std::nullopt, c.seconds);
  }
}

// Youpin's session: the wait before the repetition is the longer of the policy's and what the reply
// asked for, never more than 120 s; the session says so first, and counts the replies 429.
TEST_F(MarketClientTest, AMarketThatAsksToSlowDownIsWaitedForTheLongerOfTheTwo) {
  const std::optional<std::int64_t> none;
  const auto inFortySeconds = [] {
    char text[64];
    const std::time_t at = std::time(nullptr) + 40;
    std::tm tm{};
    gmtime_r(&at, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(text);
  };
  const struct {
    const char* name;
    int status;
    std::optional<std::string> retryAfter;
    std::chrono::nanoseconds waitFrom, waitBelow;  // the recorded wait
    bool told;                                     // the listener heard of it
    std::optional<std::int64_t> asked;             // the seconds it heard the reply asked for
  } cases[] = {
      {"429 asks for more than the policy", 429, "20", 20s, 20s + 1ns, true, 20},
      {"503 with Retry-After", 503, "30", 30s, 30s + 1ns, true, 30},
      {"an HTTP date", 503, inFortySeconds(), 39s, 40s + 1ns, true, 40},
      {"less than the policy", 429, "3", 5s, 10s, true, 3},
      {"more than the cap", 429, "100000", 120s, 120s + 1ns, true, 100000},
      {"429 without Retry-After", 429, std::nullopt, 5s, 10s, true, none},
      {"a value that cannot be read", 429, "soon", 5s, 10s, true, none},
      {"a negative value", 429, "-20", 5s, 10s, true, none},
      {"503 without Retry-After is an ordinary failure", 503, std::nullopt, 5s, 10s, false, none},
      {"500 with Retry-After is an ordinary failure", 500, "20", 5s, 10s, false, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.onRequest([&c](const Request& req, Response& res) {
      if (req.index > 0) return;
      res.status = c.status;
      if (c.retryAfter) res.header("Retry-After", *c.retryAfter);
    });
    server.start();
    trusted = server.caFile();
    std::vector<SlowDown> heard;
    MarketSession uu(listening(heard));
    giveYoupinPolicy(uu);
    waits.clear();
    EXPECT_EQ(uu.newCall().perform("GET", server.origin() + "/x").status, 200);
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0], c.waitFrom);
    EXPECT_LT(waits[0], c.waitBelow);
    EXPECT_EQ(uu.tooManyRequestsCount(), c.status == 429 ? 1 : 0);
    if (!c.told) {
      EXPECT_TRUE(heard.empty());
      continue;
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].status, c.status);
    ASSERT_EQ(heard[0].retryAfter.has_value(), c.asked.has_value());
    if (c.asked) {
      // A date is counted from the clock when the reply came: a second may have passed since.
      EXPECT_NEAR(heard[0].retryAfter->count(), *c.asked, c.asked == 40 ? 1 : 0);
    }
    EXPECT_EQ(heard[0].wait, waits[0]) << "the listener hears of the wait that follows";
  }
}

TEST_F(MarketClientTest, ACallThatIsNotRepeatedSaysSoAndEveryAttemptCounts) {
  srv.onRequest([](const Request&, Response& res) {
    res.status = 429;
    res.header("Retry-After", "20");
    res.body = "slow down";
  });
  // Buff's session has no policy: sent once, no wait, the listener hears that it is not repeated.
  std::vector<SlowDown> heard;
  MarketSession buff(listening(heard));
  MarketReply r = buff.newCall().perform("GET", url("/orders"));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "slow down");
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(waits.empty());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].retryAfter, 20s);
  EXPECT_FALSE(heard[0].wait.has_value());
  EXPECT_EQ(buff.tooManyRequestsCount(), 1);

  // A one-shot call (a notification) is no market's: it neither tells nor counts.
  buff.newCall().oneShot({10s, 1024}).perform("GET", url("/hook"));
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(buff.tooManyRequestsCount(), 1);

  // Youpin's session when every attempt says 429: three waits of 20 s, then the fourth reply, which
  // is not repeated.
  heard.clear();
  MarketSession uu(listening(heard));
  giveYoupinPolicy(uu);
  EXPECT_EQ(uu.newCall().perform("GET", url("/inventory")).status, 429);
  EXPECT_EQ(srv.requests().size(), 2u + 4u);
  EXPECT_THAT(waits, ElementsAre(20s, 20s, 20s));
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[2].wait, 20s);
  EXPECT_FALSE(heard[3].wait.has_value());
  EXPECT_EQ(uu.tooManyRequestsCount(), 4);
}

// ----- headers -----

TEST(CanonicalHeaderName, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"accept-language", "Accept-Language"},
      {"ACCEPT", "Accept"},
      {"x-FORWARDED-for", "X-Forwarded-For"},
      {"sec-ch-ua-mobile", "Sec-Ch-Ua-Mobile"},
      {"user-agent", "User-Agent"},
      {"a--b", "A--B"},
      {"bad name", "bad name"},
      {"x:y", "x:y"},
      {"中文", "中文"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MarketSession::canonicalHeaderName(in), out) << in;
}

TEST_F(MarketClientTest, CommonHeadersAreReplacedByCanonicalNameAndCallHeadersWin) {
  MarketSession s(options());
  s.putHeader("accept", "text/plain");
  s.putHeader("Accept", "application/json");
  s.putHeader("content-type", "text/plain");
  s.putHeader("x-token", " \t padded value \r\n");
  s.newCall().setJsonText("{}").perform("POST", url("/p"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].headerValues("Accept"), ElementsAre("application/json"));
  EXPECT_THAT(reqs[0].headerValues("Content-Type"), ElementsAre("application/json; charset=utf-8"));
  EXPECT_THAT(reqs[0].headerValues("X-Token"), ElementsAre("padded value"));
}

TEST_F(MarketClientTest, Http11HeaderOrderAndBodies) {
  MarketSession s(options());
  s.putHeader("user-agent", "Mozilla/5.0 test");
  s.putHeader("referer", "https://example.test/");
  s.putHeader("accept-language", "zh-CN");
  s.addSessionCookie("k", "v", "");
  s.newCall().setJsonText(R"({"a":1})").perform("PUT", url("/change"));
  s.newCall().setJsonText(R"({"b":2})").perform("POST", url("/sell"));
  s.newCall().perform("GET", url("/get?q=1"));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_THAT(reqs[0].headerNames(), ElementsAre("Host", "User-Agent", "Content-Length", "Accept-Language",
                                                 "Content-Type", "Cookie", "Referer", "Accept-Encoding"));
  EXPECT_EQ(reqs[0].header("Content-Length"), "7");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 test");
  EXPECT_EQ(reqs[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, R"({"b":2})");
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].target, "/get?q=1");
  EXPECT_EQ(reqs[2].body, "");
  EXPECT_THAT(reqs[2].headerNames(),
              ElementsAre("Host", "User-Agent", "Accept-Language", "Cookie", "Referer", "Accept-Encoding"));
}

TEST_F(MarketClientTest, DefaultUserAgentUnlessOneIsSet) {
  MarketSession bare(options()), browser(options());
  browser.putHeader("user-agent", "Mozilla/5.0 (Macintosh)");
  bare.newCall().perform("GET", url("/"));
  browser.newCall().perform("GET", url("/"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_THAT(reqs[0].headerValues("User-Agent"), ElementsAre("shopmirror/1.0"));
  EXPECT_THAT(reqs[1].headerValues("User-Agent"), ElementsAre("Mozilla/5.0 (Macintosh)"));
}

TEST_F(MarketClientTest, HeaderThatCannotBeSentFailsTheCallWithoutSendingIt) {
  MarketSession badName(options()), badValue(options());
  badName.putHeader("bad name", "x");
  badValue.putHeader("X-Two", "first\r\nInjected: yes");
  MarketReply a = badName.newCall().perform("GET", url("/a"));
  MarketReply b = badValue.newCall().perform("GET", url("/b"));
  EXPECT_FALSE(a.status.has_value());
  EXPECT_THAT(a.error.value_or(""), HasSubstr("\"bad name\""));
  EXPECT_FALSE(b.status.has_value());
  EXPECT_THAT(b.error.value_or(""), HasSubstr("\"X-Two\""));
  EXPECT_THAT(b.error.value_or(""), Not(HasSubstr("Injected")));
  EXPECT_TRUE(srv.requests().empty());
}

// ----- cookies -----

TEST_F(MarketClientTest, CommonCookiesAreAllSentInOrderOnEveryAttempt) {
  srv.onRequest([](const Request&, Response& res) { res.status = 404; });
  MarketSession uu(options());
  uu.addSessionCookie("token", "first", "/");
  uu.addSessionCookie("token", "second", "/other");
  uu.addSessionCookie("note", "a b,c", "");
  uu.addSessionCookie("odd", "q\"u;o\\te\x01\xe4", "");
  uu.addSessionCookie("new\r\nline", "v", "");
  giveYoupinPolicy(uu);
  uu.newCall().perform("GET", url("/api/x"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const Request& req : reqs)
    EXPECT_THAT(req.headerValues("Cookie"),
                ElementsAre("token=first; token=second; note=\"a b,c\"; odd=quote; new--line=v"));
}

TEST_F(MarketClientTest, StoredCookiesFollowCommonOnesAndStayInTheirSession) {
  srv.onRequest([](const Request& req, Response& res) {
    if (req.target == "/login") {
      res.header("Set-Cookie", "session=s1; Path=/; Secure; HttpOnly");
      res.header("Set-Cookie", "token=fromServer; Path=/");
      res.header("Set-Cookie", "deep=d; Path=/api");
    }
  });
  MarketSession a(options()), b(options());
  a.addSessionCookie("token", "common", "");
  b.addSessionCookie("other", "x", "");
  a.newCall().perform("GET", url("/login"));
  a.newCall().perform("GET", url("/api/items"));
  a.newCall().perform("GET", url("/shop"));
  b.newCall().perform("GET", url("/api/items"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].header("Cookie"), "token=common");
  // Longer paths first, then the older first; a name in both lists goes twice.
  EXPECT_EQ(reqs[1].header("Cookie"), "token=common; deep=d; session=s1; token=fromServer");
  EXPECT_EQ(reqs[2].header("Cookie"), "token=common; session=s1; token=fromServer");
  EXPECT_EQ(reqs[3].header("Cookie"), "other=x");
}

TEST_F(MarketClientTest, NoCookieHeaderWithoutCookies) {
  MarketSession s(options());
  s.newCall().perform("GET", url("/"));
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(srv.requests()[0].headerValues("Cookie").empty());
}

// ----- redirects -----

TEST_F(MarketClientTest, EleventhRedirectIsRefusedAndRepeatedLikeAnError) {
  srv.onRequest([](const Request& req, Response& res) {
    int n = std::stoi(req.target.substr(3));
    res.redirect("/r/" + std::to_string(n + 1), 302);
    res.body = "moved";
  });
  MarketSession buff(options());
  MarketReply r = buff.newCall().perform("GET", url("/r/0"));
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 302);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.error, "Get \"" + url("/r/11") + "\": stopped after 10 redirects");
  EXPECT_EQ(srv.requests().size(), 11u);

  MarketSession uu(options());
  giveYoupinPolicy(uu);
  MarketReply again = uu.newCall().perform("GET", url("/r/0"));
  EXPECT_TRUE(again.error.has_value());
  EXPECT_EQ(srv.requests().size(), 11u + 4u * 11u);
  EXPECT_EQ(waits.size(), 3u);
}

TEST_F(MarketClientTest, TenRedirectsAreFollowed) {
  srv.onRequest([](const Request& req, Response& res) {
    int n = std::stoi(req.target.substr(3));
    if (n < 10)
      res.redirect(req.target.substr(0, 3) + std::to_string(n + 1), n % 2 ? 301 : 307);
    else
      res.body = "arrived";
  });
  MarketSession s(options());
  MarketReply r = s.newCall().perform("GET", url("/r/0"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "arrived");
  EXPECT_FALSE(r.error.has_value());
}

TEST_F(MarketClientTest, RedirectMethodsAndBodies) {
  srv.onRequest([](const Request& req, Response& res) {
    if (req.target == "/see-other") res.redirect("/done", 303).header("Set-Cookie", "hop=1");
    if (req.target == "/temporary") res.redirect("/done", 307);
  });
  MarketSession s(options());
  s.newCall().setJsonText("[1]").perform("POST", url("/see-other"));
  s.newCall().setJsonText("[2]").perform("PUT", url("/temporary"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header("Content-Length"), "");
  EXPECT_EQ(reqs[1].header("Cookie"), "hop=1");  // set by the redirect itself
  EXPECT_EQ(reqs[3].method, "PUT");
  EXPECT_EQ(reqs[3].body, "[2]");
}

TEST_F(MarketClientTest, AuthorizationAndCookiesStayOnTheirHost) {
  // 127.0.0.1 and localhost are the same server under two host names.
  const std::string other = "https://localhost:" + std::to_string(srv.port());
  srv.onRequest([&](const Request& req, Response& res) {
    if (req.target == "/start") res.redirect(url("/same"));
    if (req.target == "/same") res.redirect(other + "/foreign");
    if (req.target == "/foreign") res.redirect(url("/back"));
  });
  MarketSession s(options());
  s.putHeader("authorization", "Bearer secret");
  s.putHeader("x-app", "1");
  s.addSessionCookie("uu", "c", "");
  MarketReply r = s.newCall().perform("GET", url("/start"));
  EXPECT_EQ(r.status, 200);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(reqs[i].header("Authorization"), "Bearer secret") << reqs[i].target;
    EXPECT_EQ(reqs[i].header("Cookie"), "uu=c") << reqs[i].target;
  }
  // Once they were held back from another host, they stay back for the rest of the chain.
  for (int i : {2, 3}) {
    EXPECT_TRUE(reqs[i].headerValues("Authorization").empty()) << reqs[i].target;
    EXPECT_TRUE(reqs[i].headerValues("Cookie").empty()) << reqs[i].target;
    EXPECT_EQ(reqs[i].header("X-App"), "1") << reqs[i].target;
  }
}

TEST_F(MarketClientTest, AWritesBodyFollowsARedirectOnlyToItsOwnHost) {
  // One certificate for three host names, all resolved to 127.0.0.1: the market and its subdomain on
  // one server, another host on a second server.
  const TestCertificates certs = makeTestCertificates({"shop.test", "api.shop.test", "other.test"});
  TestServer home(certs), foreign(certs);
  home.start();
  foreign.start();
  trusted = home.caFile();
  const std::string homePort = std::to_string(home.port()), foreignPort = std::to_string(foreign.port());
  SessionOptions resolved = options();
  resolved.resolve = {"shop.test:" + homePort + ":127.0.0.1", "api.shop.test:" + homePort + ":127.0.0.1",
                      "other.test:" + foreignPort + ":127.0.0.1"};
  const std::string body = R"({"GameID":"730","key":"listing-secret"})";

  struct Target {
    const char* what;
    std::string origin;
    TestServer* server;  // where the redirect leads
    bool atHome;
  } targets[] = {
      {"same host", "https://shop.test:" + homePort, &home, true},
      {"subdomain", "https://api.shop.test:" + homePort, &home, true},
      {"foreign host", "https://other.test:" + foreignPort, &foreign, false},
  };
  for (int status : {301, 302, 303, 307, 308}) {
    for (const Target& t : targets) {
      SCOPED_TRACE(fmt::format("{} to the {}", status, t.what));
      const std::string location = t.origin + "/landed";
      auto handler = [&](const Request& req, Response& res) {
        if (req.target == "/sell") res.redirect(location, status);
      };
      home.onRequest(handler);
      foreign.onRequest(handler);
      const std::size_t homeBefore = home.requests().size(), foreignBefore = foreign.requests().size();
      const int foreignConnections = foreign.connectionCount();

      MarketSession s(resolved);
      s.putHeader("authorization", "Bearer secret");
      MarketReply r = s.newCall().setJsonText(body).perform("POST", "https://shop.test:" + homePort + "/sell");

      std::vector<Request> atHome = home.requests(), abroad = foreign.requests();
      atHome.erase(atHome.begin(), atHome.begin() + static_cast<std::ptrdiff_t>(homeBefore));
      abroad.erase(abroad.begin(), abroad.begin() + static_cast<std::ptrdiff_t>(foreignBefore));
      ASSERT_FALSE(atHome.empty());
      EXPECT_EQ(atHome[0].body, body);
      const bool keepsBody = status == 307 || status == 308;
      if (keepsBody && !t.atHome) {
        // Refused before anything goes to the other host.
        EXPECT_FALSE(r.status.has_value());
        EXPECT_EQ(r.error, "Post \"" + location + "\": 拒绝把请求内容转发到其他主机");
        EXPECT_EQ(atHome.size(), 1u);
        EXPECT_TRUE(abroad.empty());
        EXPECT_EQ(foreign.connectionCount(), foreignConnections);
        continue;
      }
      EXPECT_EQ(r.status, 200);
      EXPECT_FALSE(r.error.has_value()) << *r.error;
      std::vector<Request>& landedOn = t.atHome ? atHome : abroad;
      ASSERT_EQ(landedOn.size(), t.atHome ? 2u : 1u);
      const Request& landed = landedOn.back();
      EXPECT_EQ(landed.target, "/landed");
      EXPECT_EQ(landed.header("Host"), t.origin.substr(std::string("https://").size()));
      // 307 and 308 repeat the write with its body; 301, 302 and 303 turn it into a GET without one.
      EXPECT_EQ(landed.method, keepsBody ? "POST" : "GET");
      EXPECT_EQ(landed.body, keepsBody ? body : "");
      EXPECT_EQ(landed.headerValues("Authorization").empty(), !t.atHome);
    }
  }
}

// ----- bodies -----

TEST_F(MarketClientTest, GzipIsAskedForAndUndone) {
  srv.onRequest([](const Request&, Response& res) {
    res.body = R"({"Msg":"成功"})";
    res.wire = Response::Wire::Gzip;
  });
  MarketSession s(options());
  MarketReply r = s.newCall().perform("GET", url("/g"));
  EXPECT_EQ(r.body, R"({"Msg":"成功"})");
  EXPECT_EQ(srv.requests().at(0).header("Accept-Encoding"), "gzip");

  // A caller that asks for an encoding itself gets the body as it came.
  MarketSession own(options());
  own.putHeader("accept-encoding", "gzip");
  MarketReply raw = own.newCall().perform("GET", url("/g"));
  EXPECT_EQ(raw.body, testsupport::gzipStored(R"({"Msg":"成功"})"));
}

TEST_F(MarketClientTest, CharacterSetsAreTurnedIntoUtf8) {
  const std::string gbk = "\xd6\xd0\xce\xc4";  // 中文 in GBK
  struct Case {
    std::string contentType, body, expected;
  };
  const Case cases[] = {
      {"text/html; charset=GBK", gbk, "中文"},
      {"application/json;charset=\"gb2312\"", "{\"a\":\"" + gbk + "\"}", "{\"a\":\"中文\"}"},
      {"text/html", "<html><head><meta charset=\"gbk\"></head>" + gbk, "<html><head><meta charset=\"gbk\"></head>中文"},
      {"text/html", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">" + gbk,
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">中文"},
      {"text/plain; charset=iso-8859-1", "caf\xe9", "café"},
      {"text/plain; charset=utf-8", "中文", "中文"},
      {"text/plain; charset=x-no-such-set", gbk, gbk},
      // Sets outside the short list that Chinese markets use are read as UTF-8, not decoded.
      {"text/plain; charset=shift_jis", gbk, gbk},
      {"application/json; charset=euc-kr", "{}\xa2\xe8", "{}\xa2\xe8"},
      {"text/plain; charset=iso-2022-cn-ext", "{}\x0e", "{}\x0e"},
      {"application/octet-stream; charset=gbk", gbk, gbk},
      {"", gbk, gbk},
  };
  for (const Case& c : cases) {
    srv.onRequest([&](const Request&, Response& res) {
      if (!c.contentType.empty()) res.header("Content-Type", c.contentType);
      res.body = c.body;
    });
    MarketSession s(options());
    EXPECT_EQ(s.newCall().perform("GET", url("/c")).body, c.expected) << c.contentType;
  }
}

// ----- hostile replies -----

TEST_F(MarketClientTest, ARedirectToPlainHttpIsRefusedBeforeAnythingIsSent) {
  // A listening socket that nobody should ever connect to.
  int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(plain, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(plain, 4), 0);
  ASSERT_EQ(::getsockname(plain, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string target = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/info";

  srv.onRequest([&](const Request&, Response& res) { res.redirect(target, 307); });
  MarketSession s(options());
  s.putHeader("authorization", "Bearer secret");
  s.addSessionCookie("token", "secret", "");
  MarketReply r = s.newCall().perform("POST", url("/start"));
  EXPECT_FALSE(r.status.has_value());
  EXPECT_EQ(r.error, "Post \"" + target + "\": 拒绝跟随重定向到非https地址");
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_LT(::accept(plain, nullptr, nullptr), 0);  // no connection is waiting
  ::close(plain);

  // Nor is a plain-HTTP address taken at all.
  MarketReply direct = s.newCall().perform("GET", target);
  EXPECT_FALSE(direct.status.has_value());
  EXPECT_TRUE(direct.error.has_value());
}

TEST_F(MarketClientTest, AReplyLargerThanTheCapIsAFailedRequest) {
  const std::string big(5 * 1024 * 1024, 'x');
  srv.onRequest([&](const Request& req, Response& res) {
    if (req.target == "/plain") res.body = big;
    if (req.target == "/gzip") {
      res.body = big;
      res.wire = Response::Wire::Gzip;
    }
    if (req.target == "/hop") {
      res.redirect(url("/small"));
      res.body = big;  // a redirect's own body counts too
    }
    if (req.target == "/headers") {
      for (int i = 0; i < 300; ++i) res.header("X-Fill-" + std::to_string(i), std::string(1000, 'h'));
    }
    if (req.target == "/small") res.body = std::string(3 * 1024 * 1024, 'y');
    // Every byte becomes three in UTF-8 ("€"): 2 MB on the wire, 6 MB taken; 1 MB stays below the cap.
    if (req.target == "/latin" || req.target == "/small-latin") {
      res.header("Content-Type", "text/plain; charset=windows-1252");
      res.body = std::string((req.target == "/latin" ? 2 : 1) * 1024 * 1024, '\x80');
    }
  });
  for (const char* path : {"/plain", "/gzip", "/hop", "/headers", "/latin"}) {
    SCOPED_TRACE(path);
    MarketReply r = MarketSession(options()).newCall().perform("GET", url(path));
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_THAT(*r.error, StartsWith("Get \"" + url(path) + "\": 回复"));
    EXPECT_THAT(*r.error, HasSubstr("上限，已停止接收"));
  }
  // Below the cap a body is whole.
  EXPECT_EQ(MarketSession(options()).newCall().perform("GET", url("/small")).body.size(), 3u * 1024 * 1024);
  MarketReply converted = MarketSession(options()).newCall().perform("GET", url("/small-latin"));
  EXPECT_FALSE(converted.error.has_value());
  EXPECT_EQ(converted.body.size(), 3u * 1024 * 1024);
  EXPECT_EQ(converted.body.substr(0, 3), "€");
}

// ----- failures -----

TEST_F(MarketClientTest, ErrorTextsNameMethodAndAddress) {
  const std::string gone = srv.origin() + "/gone?x=1";
  srv.stop();  // nothing listens on the port any more
  for (const auto& [method, word] : {std::pair{"GET", "Get"}, {"PUT", "Put"}, {"POST", "Post"}}) {
    MarketSession s(options());
    MarketReply r = s.newCall().perform(method, gone);
    EXPECT_FALSE(r.status.has_value());
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_THAT(*r.error, StartsWith(std::string(word) + " \"" + gone + "\": "));
    EXPECT_GT(r.error->size(), std::string(word).size() + gone.size() + 5);
  }
}

TEST_F(MarketClientTest, BodyThatCannotBeWrittenSendsNothing) {
  MarketSession uu(options());
  giveYoupinPolicy(uu);
  MarketReply r = uu.newCall().setJsonBody(nanPriced()).perform("POST", url("/sell"));
  EXPECT_FALSE(r.status.has_value());
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.error, "Post \"" + url("/sell") + "\": json: unsupported value: NaN");
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(waits.empty());
}

TEST_F(MarketClientTest, BrokenRepliesGiveErrorsNotExceptions) {
  srv.onRequest([](const Request& req, Response& res) {
    res.body = "0123456789abcdef";
    if (req.target == "/drop") res.wire = Response::Wire::Drop;
    if (req.target == "/truncate") {
      res.wire = Response::Wire::Truncate;
      res.truncateAt = 10;
    }
    if (req.target == "/hang") res.wire = Response::Wire::Hang;
  });

  MarketReply dropped = MarketSession(options()).newCall().perform("GET", url("/drop"));
  EXPECT_FALSE(dropped.status.has_value());
  EXPECT_EQ(dropped.body, "");
  EXPECT_THAT(dropped.error.value_or(""), StartsWith("Get \"" + url("/drop") + "\": "));

  MarketReply cut = MarketSession(options()).newCall().perform("GET", url("/truncate"));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "0123456789");
  EXPECT_THAT(cut.error.value_or(""), StartsWith("Get \"" + url("/truncate") + "\": "));

  SessionOptions quick = options();
  quick.attemptTimeLimit = 300ms;
  MarketReply slow = MarketSession(quick).newCall().perform("GET", url("/hang"));
  EXPECT_FALSE(slow.status.has_value());
  EXPECT_THAT(slow.error.value_or(""), StartsWith("Get \"" + url("/hang") + "\": "));
}

// A one-shot call (a notification): one exchange, whatever the session's policy; no redirect; its own
// time limit and reply cap; and error texts without the address, whose query holds a secret.
TEST_F(MarketClientTest, AOneShotCallIsOneExchangeWithinItsOwnLimits) {
  srv.onRequest([](const Request& req, Response& res) {
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/busy") res.status = 500;
    if (path == "/moved") res.redirect("/elsewhere", 302);
    if (path == "/large") res.body = std::string(70 * 1024, 'x');
    if (path == "/hang") res.wire = Response::Wire::Hang;
  });
  MarketSession s(options());
  giveYoupinPolicy(s);  // it would repeat every one of these
  const OneShotLimits limits{300ms, 64 * 1024};
  const std::string secret = "?key=5ecret";
  auto send = [&](const std::string& path) { return s.newCall().oneShot(limits).perform("POST", url(path + secret)); };

  EXPECT_EQ(send("/busy").status, 500);
  EXPECT_EQ(send("/moved").status, 302);
  MarketReply large = send("/large");
  EXPECT_FALSE(large.status.has_value());
  EXPECT_EQ(large.error, "回复超过64KB上限，已停止接收");
  MarketReply hang = send("/hang");
  EXPECT_FALSE(hang.status.has_value());
  EXPECT_THAT(hang.error.value_or(""), Not(HasSubstr("5ecret")));
  srv.failNextConnections(1);
  MarketReply refused = send("/refused");
  EXPECT_FALSE(refused.status.has_value());
  EXPECT_THAT(refused.error.value_or(""), Not(HasSubstr("5ecret")));
  EXPECT_THAT(refused.error.value_or(""), Not(HasSubstr("127.0.0.1:" + std::to_string(srv.port()) + "/")));
  EXPECT_TRUE(waits.empty()) << "a one-shot call was repeated";

  // Form fields, and the same large reply on an ordinary call: within the market's cap.
  s.newCall().setFormText("title=a&desp=%E4%B8%AD").oneShot(limits).perform("POST", url("/form"));
  EXPECT_EQ(s.newCall().perform("GET", url("/large")).body.size(), 70u * 1024);

  std::vector<std::string> targets;
  for (const Request& r : srv.requests()) targets.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
  EXPECT_THAT(targets,
              ElementsAre("POST /busy", "POST /moved", "POST /large", "POST /hang", "POST /form", "GET /large"));
  const Request form = srv.requests()[4];
  EXPECT_EQ(form.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(form.body, "title=a&desp=%E4%B8%AD");
}

TEST_F(MarketClientTest, ABatchIsNeverSentTwiceBehindThePolicysBack) {
  // The market closes the connection on the batch without answering. On a reused connection the
  // transport would quietly send it again; a listing request must arrive once per attempt.
  srv.onRequest([](const Request& req, Response& res) {
    if (req.method == "POST") res.wire = Response::Wire::Drop;
  });
  MarketSession buff(options());
  EXPECT_EQ(buff.newCall().perform("GET", url("/warm")).status, 200);
  MarketReply r = buff.newCall().setJsonText("{}").perform("POST", url("/sell"));
  EXPECT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.error.has_value());
  int posts = 0;
  for (const auto& req : srv.requests()) posts += req.method == "POST";
  EXPECT_EQ(posts, 1);
}

TEST_F(MarketClientTest, UntrustedCertificateIsAnError) {
  TestServer stranger;  // its own CA, which the client does not trust
  stranger.start();
  MarketReply r = MarketSession(options()).newCall().perform("GET", stranger.origin() + "/");
  EXPECT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.error.has_value());
  EXPECT_EQ(stranger.connectionCount(), 0);
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(MarketClientTest, HandshakeTimeoutIsAnError) {
  // A listener that accepts but never answers the TLS handshake.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  SessionOptions quick = options();
  quick.connectTimeLimit = 300ms;
  MarketReply r =
      MarketSession(quick).newCall().perform("GET", "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  ::close(fd);
  EXPECT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.error.has_value());
}

// ----- connections -----

TEST_F(MarketClientTest, OneConnectionPerSessionForSequentialCalls) {
  MarketSession a(options()), b(options());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.newCall().perform("GET", url("/page?i=" + std::to_string(i))).status, 200);
  EXPECT_EQ(srv.connectionCount(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.newCall().perform("GET", url("/other")).status, 200);
  EXPECT_EQ(srv.connectionCount(), 2);
  for (const Request& req : srv.requests()) EXPECT_EQ(req.connection, req.index < 5 ? 1 : 2);
}

TEST_F(MarketClientTest, AWriteGoesOutOnAConnectionOfItsOwnThatIsNotKept) {
  MarketSession s(options());
  EXPECT_EQ(s.newCall().perform("GET", url("/first")).status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.newCall().setJsonText("{}").perform("POST", url("/write")).status, 200);
  EXPECT_EQ(s.newCall().perform("GET", url("/after")).status, 200);
  // Each write on a new connection, which the client ends once the reply is in; the read after them
  // goes back to the connection the first read opened.
  std::vector<int> connections;
  for (const Request& req : srv.requests()) connections.push_back(req.connection);
  EXPECT_EQ(connections, (std::vector<int>{1, 2, 3, 4, 1}));
  EXPECT_TRUE(srv.waitForClientCloses(3)) << "the writes' connections are still open";
}

// ----- HTTP/2 -----

std::string findNghttpd() {
  for (const char* p : {"/usr/sbin/nghttpd", "/usr/bin/nghttpd", "/usr/local/bin/nghttpd"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

TEST_F(MarketClientTest, Http2WhenTheServerChoosesIt) {
  const std::string nghttpd = findNghttpd();
  if (nghttpd.empty()) GTEST_SKIP() << "nghttpd is not installed";

  // nghttpd speaks HTTP/2 only, so a reply from it shows that h2 was negotiated.
  namespace fs = std::filesystem;
  fs::path dir = fs::path(writeTempFile("h2", "")).replace_extension(".d");
  fs::create_directories(dir / "docs");
  std::ofstream(dir / "docs" / "hello.json") << R"({"Msg":"你好"})";
  std::ofstream(dir / "key.pem") << srv.certificates().keyPem;
  std::ofstream(dir / "cert.pem") << srv.certificates().certPem;

  // A free port for nghttpd.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(probe);

  std::vector<std::string> args = {nghttpd,
                                   "-a",
                                   "127.0.0.1",
                                   "-d",
                                   (dir / "docs").string(),
                                   std::to_string(port),
                                   (dir / "key.pem").string(),
                                   (dir / "cert.pem").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, nghttpd.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Wait until it listens (bounded).
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    listening = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(c);
    if (!listening) std::this_thread::sleep_for(25ms);
  }

  MarketReply r;
  if (listening)
    r = MarketSession(options()).newCall().perform("GET", "https://127.0.0.1:" + std::to_string(port) + "/hello.json");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  fs::remove(fs::path(dir).replace_extension(""));

  ASSERT_TRUE(listening);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"Msg":"你好"})");
  EXPECT_FALSE(r.error.has_value());
}

}  // namespace

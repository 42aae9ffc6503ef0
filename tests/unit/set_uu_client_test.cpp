// The Youpin session from "youpin.txt", judged by what a Youpin request then carries on the wire to a
// local HTTPS server (the bearer token and the Cookie header), and uuClient's retry policy.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "https_server.h"
#include "stage_harness.h"
#include "stages/check_uu.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWebOrigin = "https://www.youpin.example";
const std::string kEmpty = "youpin.txt文件中cookies数据为空，请检查";
const std::string kForeign = std::string("cookies文件不对，请确保在") + kWebOrigin + "/页面上导出cookies";

class YoupinSession : public StageTest {
 protected:
  TestServer srv;
  // Scripted replies, taken one per request: a status, or -1 to drop the connection without a
  // reply; 200 once they run out.
  std::deque<int> script;

  void SetUp() override {
    StageTest::SetUp();
    srv.onRequest([this](const Request&, Response& res) {
      int next = 200;
      if (!script.empty()) {
        next = script.front();
        script.pop_front();
      }
      if (next < 0)
        res.wire = Response::Wire::Drop;
      else
        res.status = next;
      res.body = "{}";
    });
    srv.start();
    deployment.uuWebOrigin = kWebOrigin;
    deployment.uuUserOrigin = kWebOrigin;
    deployment.uuDomain = "youpin.example";
    marketsAt(srv.origin(), srv.caFile());
  }

  MarketReply send() { return current().uuClient.newCall().perform("GET", srv.origin() + "/probe"); }
};

// One cookie object as a browser export writes it.
std::string cookie(const std::string& name, const std::string& value, const std::string& domain = ".youpin.example") {
  return R"({"domain":")" + domain + R"(","hostOnly":false,"name":")" + name + R"(","path":"/","value":")" + value +
         R"("})";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "") + items[i];
  return out + "]";
}

struct UUCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no youpin.txt at all
  std::vector<std::string> out;
  bool stops = false;
  std::optional<std::string> authorization;  // nullopt: no Authorization header
  std::string cookie;                        // empty: no Cookie header
};

void PrintTo(const UUCase& c, std::ostream* os) { *os << c.name; }

const std::vector<UUCase> kCases = {
    {"TokenFirst",
     list({cookie("token", "T1"), cookie("uu_a", "1"), cookie("uu_b", "2")}),
     {},
     false,
     "Bearer T1",
     "token=T1; uu_a=1; uu_b=2"},
    {"TokenInTheMiddle",
     list({cookie("uu_a", "1"), cookie("token", "T1"), cookie("uu_b", "2")}),
     {},
     false,
     "Bearer T1",
     "uu_a=1; token=T1; uu_b=2"},
    {"TokenLast",
     list({cookie("uu_a", "1"), cookie("uu_b", "2"), cookie("token", "T1")}),
     {},
     false,
     "Bearer T1",
     "uu_a=1; uu_b=2; token=T1"},
    {"TwoTokensTheLaterWinsBothSent",
     list({cookie("token", "old"), cookie("uu_a", "1"), cookie("token", "new")}),
     {},
     false,
     "Bearer new",
     "token=old; uu_a=1; token=new"},
    {"TokenHoldingAQuoteIgnoredCompletely",
     list({cookie("token", "good"), R"({"domain":".youpin.example","name":"token","value":"ba\"d"})",
           cookie("uu_a", "1")}),
     {},
     false,
     "Bearer good",
     "token=good; uu_a=1"},
    // As a browser would have refused it: name and value together past 4096 bytes.
    {"CookieTooLargeForABrowserIgnoredCompletely",
     list({cookie("token", "good"), cookie("token", std::string(4092, 't')), cookie("uu_a", std::string(4092, 'a'))}),
     {},
     false,
     "Bearer good",
     "token=good; uu_a=" + std::string(4092, 'a')},
    {"CapitalTokenIsAnOrdinaryCookie", list({cookie("Token", "T1")}), {}, false, "Bearer", "Token=T1"},
    {"EveryValueQuotedNoHeaderNoCookie",
     list({R"({"domain":"youpin.example","name":"token","value":"\"T\""})",
           R"({"domain":"youpin.example","name":"a","value":"x\"y"})"}),
     {},
     false,
     std::nullopt,
     ""},
    {"OneObjectInsteadOfAList", cookie("token", "T1"), {}, false, "Bearer T1", "token=T1"},
    {"DomainOnlyInsideAValuePasses",
     list({cookie("token", "T1", "other.example"), cookie("from", "youpin.example", "")}),
     {},
     false,
     "Bearer T1",
     "token=T1; from=youpin.example"},
    {"NonStringValuesReadEmpty",
     R"([{"name":"token","value":42,"domain":"youpin.example"},{"name":"n","value":null}])",
     {},
     false,
     "Bearer",
     "token=; n="},
    // Notepad writes one when it saves the file: it is skipped.
    {"ByteOrderMarkIsSkipped", "\xef\xbb\xbf" + list({cookie("token", "T1")}), {}, false, "Bearer T1", "token=T1"},
    {"RealCookiesWithoutTheDomainStop",
     list({cookie("token", "T1", ".youpin.other"), cookie("uu_a", "1", ".youpin.other")}),
     {kForeign, kPrompt},
     true,
     std::nullopt,
     ""},
    {"OnlyBlanksIsNotEmptyButForeign", std::string(" \n\t \r\n"), {kForeign, kPrompt}, true, std::nullopt, ""},
    {"EmptyFileStops", std::string(), {kEmpty, kPrompt}, true, std::nullopt, ""},
    {"MissingFileStops", std::nullopt, {kEmpty, kPrompt}, true, std::nullopt, ""},
};

class YoupinSources : public YoupinSession, public ::testing::WithParamInterface<UUCase> {};

TEST_P(YoupinSources, WhatTheSessionSends) {
  const UUCase& c = GetParam();
  if (c.file) dir.write("youpin.txt", *c.file);
  bool returned = run([this] { current().uuToken = setUUClient(current().uuClient, current().deployment); });
  EXPECT_EQ(outLines(), c.out);
  EXPECT_EQ(returned, !c.stops);
  EXPECT_TRUE(logLines().empty());
  if (c.stops) return;

  send();
  ASSERT_EQ(srv.requests().size(), 1u);
  Request r = srv.requests()[0];
  auto auth = r.headerValues("Authorization");
  if (c.authorization) {
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0], *c.authorization);
  } else {
    EXPECT_TRUE(auth.empty()) << auth[0];
  }
  EXPECT_EQ(r.headerValues("Cookie").size(), c.cookie.empty() ? 0u : 1u);
  EXPECT_EQ(r.header("Cookie"), c.cookie);
}

INSTANTIATE_TEST_SUITE_P(Table, YoupinSources, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every youpin.txt of the table saved again by Notepad, which puts a UTF-8 byte-order mark in front
// (where there is none yet): each reads exactly as without it, an empty file included.
std::vector<UUCase> savedByNotepad(std::vector<UUCase> cases) {
  for (UUCase& c : cases)
    if (c.file && !c.file->starts_with("\xef\xbb\xbf")) c.file->insert(0, "\xef\xbb\xbf");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SavedByNotepad, YoupinSources, ::testing::ValuesIn(savedByNotepad(kCases)),
                         [](const auto& info) { return std::string(info.param.name); });

// The secrets of the file never reach the console or the log, on success or on a stop.
TEST_F(YoupinSession, TokenAndCookieValuesAreNeverPrinted) {
  dir.write("youpin.txt", list({cookie("token", "SECRET-TOKEN"), cookie("uu_a", "SECRET-VALUE", ".youpin.other")}));
  run([this] { current().uuToken = setUUClient(current().uuClient, current().deployment); });
  dir.write("youpin.txt", list({cookie("token", "SECRET-TOKEN", "x.other")}));
  run([this] { current().uuToken = setUUClient(current().uuClient, current().deployment); });
  EXPECT_EQ(out().find("SECRET"), std::string::npos) << out();
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------------------------
// The retry policy: repeat after an error or a status of 400 or above, at most 3 times.

struct RetryCase {
  const char* what;
  std::vector<int> statuses;  // -1: the connection is dropped without a reply
  std::size_t attempts;
  std::optional<long> finalStatus;
};

TEST_F(YoupinSession, RetryPolicyRepeatsErrorsAndStatusesFrom400) {
  dir.write("youpin.txt", list({cookie("token", "T1"), cookie("uu_a", "1")}));

  const RetryCase cases[] = {
      {"200 is taken at once", {200}, 1, 200},
      {"399 is taken at once", {399}, 1, 399},
      {"400 is repeated", {400, 200}, 2, 200},
      {"404 every time: four attempts, the last reply returned", {404, 404, 404, 404, 404}, 4, 404},
      {"500 every time: four attempts", {500, 500, 500, 500, 500}, 4, 500},
      {"no reply, then a reply", {-1, 200}, 2, 200},
      {"no reply at all", {-1, -1, -1, -1, -1}, 4, std::nullopt},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh session for each case, so that no attempt goes over a connection kept from before.
    freshRun();
    ASSERT_TRUE(run([this] { current().uuToken = setUUClient(current().uuClient, current().deployment); }));
    script.assign(c.statuses.begin(), c.statuses.end());
    sleeps.clear();
    auto before = srv.requests().size();

    MarketReply reply = send();
    auto sent = srv.requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(sent.size(), c.attempts);
    EXPECT_EQ(reply.status, c.finalStatus);
    EXPECT_EQ(reply.error.has_value(), !c.finalStatus.has_value());
    ASSERT_EQ(sleeps.size(), c.attempts - 1);
    for (std::size_t i = 0; i < sleeps.size(); ++i) {
      auto lo = i == 0 ? std::chrono::nanoseconds(5s) : std::chrono::nanoseconds(7500ms);
      auto hi = i == 0 ? std::chrono::nanoseconds(10s) : std::chrono::nanoseconds(15s);
      EXPECT_GE(sleeps[i], lo) << "wait " << i;
      EXPECT_LT(sleeps[i], hi) << "wait " << i;
    }
    // A repeated attempt carries the same session, each cookie once.
    for (const Request& r : sent) EXPECT_EQ(r.header("Cookie"), "token=T1; uu_a=1");
  }
}

TEST_F(YoupinSession, BuffSessionGetsNoRetryPolicy) {
  dir.write("youpin.txt", list({cookie("token", "T1")}));
  ASSERT_TRUE(run([this] { current().uuToken = setUUClient(current().uuClient, current().deployment); }));
  script = {500, 500};
  current().buffClient.newCall().perform("GET", srv.origin() + "/buff");
  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(sleeps.empty());
}

}  // namespace

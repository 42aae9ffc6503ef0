// The Youpin side of the account checks, against a local HTTPS server scripted as Buff and Youpin:
// the session from "youpin.txt", judged by what a Youpin request then carries on the wire (the bearer
// token and the Cookie header) and uuClient's retry policy; the account check, the SteamID
// cross-check and the listing key.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "https_server.h"
#include "market_fixtures.h"
#include "stage_harness.h"
#include "stages/check_buff.h"
#include "stages/check_uu.h"
#include "stages/steam_id.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUserOrigin = "https://www.youpin.example";
const std::string kUserInfoPath = "/api/user/Account/GetUserInfo";

// A Youpin user-info reply of a fit account, with some fields replaced (raw JSON) or left out.
std::string uuUserInfo(const FieldChanges& changes = {}) {
  const NameValues fit = {
      {"UserId", "123"},
      {"NickName", R"("悠悠用户")"},
      {"Mobile", R"("139****1111")"},
      {"SteamId", R"("76561198000000001")"},
      {"TransactionUrl", R"("https://steamcommunity.com/tradeoffer/new/?partner=1&token=x")"},
      {"ApiKey", R"("ABCDEF0123456789")"},
  };
  return R"({"Code":0,"Msg":"成功","Data":)" + jsonFields(fit, changes) + "}";
}

std::string buffUserInfo(const std::string& steamIdRaw) {
  return R"({"code":"OK","data":{"id":"U1","nickname":"n","mobile":"m","allow_buyer_bargain":false,)"
         R"("force_buyer_send_offer":true,"steamid":)" +
         steamIdRaw + R"(,"trade_url":"https://t","steam_api_key_state":2}})";
}

const std::string kInfoLine = "关联的悠悠有品账号信息 昵称: 悠悠用户 手机号: 139****1111";

// One server for both markets: Buff's user info, Youpin's user info and detection key.
class Accounts : public StageTest {
 protected:
  TestServer srv;
  std::string buffBody = buffUserInfo(R"("76561198000000001")");
  std::string uuBody = uuUserInfo();
  int uuStatus = 200;
  std::string keyBody = R"({"code":0,"data":{"key":"K-123"},"msg":"ok"})";
  int keyStatus = 200;
  bool dropYoupin = false;

  void SetUp() override {
    StageTest::SetUp();
    srv.onRequest([this](const Request& req, Response& res) {
      res.header("Content-Type", "application/json");
      if (req.target.rfind("/account/api/user/info", 0) == 0) {
        res.body = buffBody;
      } else if (req.target == kUserInfoPath) {
        res.status = uuStatus;
        res.body = uuBody;
      } else if (req.target.rfind("/api/youpin/detect/detection/1/", 0) == 0) {
        res.status = keyStatus;
        res.body = keyBody;
      } else {
        res.status = 404;
      }
      if (dropYoupin && req.target.rfind("/api/", 0) == 0) res.wire = Response::Wire::Drop;
    });
    srv.start();
    deployment.uuUserOrigin = kUserOrigin;
    deployment.uuWebOrigin = kUserOrigin;
    deployment.uuDomain = "youpin.example";
    marketsAt(srv.origin(), srv.caFile());
    // The Youpin session as the run has it when the check starts: cookies, token, retry policy.
    dir.write("youpin.txt", R"([{"domain":".youpin.example","name":"uu_session","value":"SESSION-VALUE-1","path":"/"},
                                {"domain":".youpin.example","name":"token","value":"TOKEN-1","path":"/"}])");
    if (!runSetUUClient()) ADD_FAILURE() << "setUUClient stopped: " << out();
  }

  std::vector<Request> youpinRequests() const {
    std::vector<Request> out;
    for (const Request& r : srv.requests())
      if (r.target.rfind("/api/", 0) == 0) out.push_back(r);
    return out;
  }

  static std::string userSiteMessage(const std::string& before) { return before + kUserOrigin + "/中确认"; }

  // The stages on the test's run, as the driver calls them.
  bool runSetUUClient() {
    return run([this] { current().uuToken = setUUClient(current().uuClient, current().deployment); });
  }
  bool runCheckBuff() {
    return run([this] { current().buffSteamID = checkBuff(current().buffClient); });
  }
  bool runCheckYoupin() {
    return run([this] {
      YoupinAccount account = checkYoupin(current().uuClient, current().deployment.uuUserOrigin);
      current().uuUserID = account.uuUserID;
      current().uuSteamID = account.uuSteamID;
    });
  }
  bool runCheckSteamID() {
    return run([this] { checkSteamID(current().buffSteamID, current().uuSteamID); });
  }
  bool runGetKey() {
    return run([this] { current().listingKey = getKey(current().uuClient, current().uuUserID); });
  }
};

// ---------------------------------------------------------------------------------------------
// checkYoupin

struct ReadingCase {
  const char* name;
  FieldChanges changes;
  int message;  // 0: passes; 1 to 3: the check that stops the run; -1: the account-id failure
  std::string userId = "123";
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ReadingCase> kReadings = {
    {"UserIdNumber", {{"UserId", "123"}}, 0, "123"},
    {"UserIdWithAFraction", {{"UserId", "123.0"}}, 0, "123"},
    {"UserIdString", {{"UserId", R"("123")"}}, 0, "123"},
    {"UserIdNegative", {{"UserId", "-5"}}, 0, "-5"},
    {"UserIdLarge", {{"UserId", "9223372036854775807"}}, 0, "9223372036854775807"},
    {"UserIdTextNotANumber", {{"UserId", R"("abc")"}}, 0, "0"},
    {"UserIdMissing", {{"UserId", std::nullopt}}, -1},
    {"UserIdNull", {{"UserId", "null"}}, -1},
    {"UserIdEmptyString", {{"UserId", R"("")"}}, -1},
    {"UserIdKeyInOtherCase", {{"UserId", std::nullopt}, {"userId", "123"}}, -1},
    {"NickNameNotAString", {{"NickName", "7"}, {"Mobile", std::nullopt}}, 0},
    {"SteamIdNumber", {{"SteamId", "76561198000000001"}}, 0},
    {"SteamIdNull", {{"SteamId", "null"}}, 1},
    {"SteamIdMissing", {{"SteamId", std::nullopt}}, 1},
    {"TradeLinkEmpty", {{"TransactionUrl", R"("")"}}, 2},
    {"TradeLinkFalseIsText", {{"TransactionUrl", "false"}}, 0},
    {"ApiKeyNumber", {{"ApiKey", "12345"}}, 3},
    {"ApiKeyTrue", {{"ApiKey", "true"}}, 3},
    {"ApiKeyObject", {{"ApiKey", R"({"k":"v"})"}}, 3},
    {"ApiKeyEmpty", {{"ApiKey", R"("")"}}, 3},
    {"ApiKeyMissing", {{"ApiKey", std::nullopt}}, 3},
    {"EveryCheckWrongShowsTheFirst", {{"SteamId", R"("")"}, {"TransactionUrl", "null"}, {"ApiKey", "1"}}, 1},
};

class YoupinReadings : public Accounts, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(YoupinReadings, DecideTheCheck) {
  const ReadingCase& c = GetParam();
  uuBody = uuUserInfo(c.changes);
  bool returned = runCheckYoupin();

  const std::vector<std::string> messages = {
      "",
      userSiteMessage("steamID没有关联，建议先去"),
      userSiteMessage("steam交易链接没有绑定，建议先去"),
      userSiteMessage("steam API状态不正常，建议先去"),
  };
  std::vector<std::string> want;
  if (c.message < 0) {
    want = {"状态码: 200 响应数据: " + uuBody,
            "获取不到悠悠有品账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:" + uuBody, kPrompt};
  } else {
    std::string info = kInfoLine;
    if (c.changes.count("NickName")) info = "关联的悠悠有品账号信息 昵称:  手机号: ";
    want = {info};
    if (c.message > 0) want.insert(want.end(), {messages[static_cast<std::size_t>(c.message)], kPrompt});
  }
  EXPECT_EQ(outLines(), want);
  EXPECT_EQ(returned, c.message == 0);
  EXPECT_EQ(logLines().size(), c.message < 0 ? 1u : 0u);
  // A check that stops returns no account.
  if (c.message == 0) {
    EXPECT_EQ(current().uuUserID, c.userId);
    EXPECT_EQ(current().uuSteamID, "76561198000000001");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, YoupinReadings, ::testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accounts, YoupinRequestCarriesTheFixedHeadersTokenAndCookies) {
  ASSERT_TRUE(runCheckYoupin());
  auto sent = youpinRequests();
  ASSERT_EQ(sent.size(), 1u);
  const Request& r = sent[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, kUserInfoPath);
  std::map<std::string, std::string> got;
  for (const auto& [n, v] : r.headers) {
    std::string name = n;
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name != "host" && name != "accept-encoding") got[name] = v;
  }
  const std::map<std::string, std::string> want = {
      {"accept", "application/json, text/javascript, */*; q=0.01"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"cache-control", "no-cache"},
      {"pragma", "no-cache"},
      {"apptype", "1"},
      {"origin", kUserOrigin},
      {"referer", kUserOrigin},
      {"user-agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/101.0.4951.64 Safari/537.36"},
      {"authorization", "Bearer TOKEN-1"},
      {"cookie", "uu_session=SESSION-VALUE-1; token=TOKEN-1"},
  };
  EXPECT_EQ(got, want);
}

TEST_F(Accounts, YoupinErrorStatusIsRepeatedThenReadLikeAnyReply) {
  uuStatus = 401;
  uuBody = R"({"Code":84101,"Msg":"登录状态失效，请重新登录"})";
  EXPECT_FALSE(runCheckYoupin());
  EXPECT_EQ(youpinRequests().size(), 4u);
  EXPECT_EQ(sleeps.size(), 3u);
  EXPECT_EQ(outLines(),
            (std::vector<std::string>{
                "状态码: 401 响应数据: " + uuBody,
                "获取不到悠悠有品账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:" + uuBody, kPrompt}));
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_EQ(logLines()[0].rfind(R"({"level":"error","resp":"{\"Code\":84101,)", 0), 0u) << logLines()[0];
  EXPECT_NE(logLines()[0].find(R"("message":"uuUserID is empty"})"), std::string::npos);
}

TEST_F(Accounts, YoupinNoReplyAfterTheRetries) {
  dropYoupin = true;
  EXPECT_FALSE(runCheckYoupin());
  EXPECT_EQ(youpinRequests().size(), 4u);
  auto lines = outLines();
  ASSERT_EQ(lines.size(), 3u) << out();
  EXPECT_EQ(lines[0].rfind("请求失败，错误信息:Get \"" + srv.origin() + kUserInfoPath + "\": ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "获取不到悠悠有品账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:");
  EXPECT_EQ(lines[2], kPrompt);
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_NE(logLines()[0].find(R"("resp":"")"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The SteamID cross-check over what the two markets said.

TEST_F(Accounts, SteamIdCrossCheck) {
  struct Case {
    const char* what;
    std::string buffRaw;
    std::string uuRaw;
    bool match;
  } cases[] = {
      {"number on Buff, string on Youpin", "76561198012345678", R"("76561198012345678")", true},
      {"string on Buff, number on Youpin", R"("76561198012345678")", "76561198012345678", true},
      {"a trailing space", R"("76561198012345678")", R"("76561198012345678 ")", false},
      {"a leading zero", "76561198012345678", R"("076561198012345678")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshRun();
    ASSERT_TRUE(runSetUUClient());
    buffBody = buffUserInfo(c.buffRaw);
    uuBody = uuUserInfo({{"SteamId", c.uuRaw}});
    std::size_t from = outLines().size();
    ASSERT_TRUE(runCheckBuff());
    ASSERT_TRUE(runCheckYoupin());
    bool returned = runCheckSteamID();
    EXPECT_EQ(returned, c.match);
    auto lines = outLines();
    std::vector<std::string> tail(lines.begin() + static_cast<std::ptrdiff_t>(from) + 2, lines.end());
    const ::Run& s = current();
    if (c.match) {
      EXPECT_EQ(tail, std::vector<std::string>{"buff与悠悠有品 SteamID:76561198012345678两者一致"});
    } else {
      EXPECT_EQ(tail, (std::vector<std::string>{"buff与悠悠有品 SteamID两者不一致 buff SteamID:" + s.buffSteamID +
                                                    " 悠悠有品SteamID:" + s.uuSteamID,
                                                kPrompt}));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// getKey

struct KeyCase {
  const char* name;
  std::string body;
  int status;
  std::string key;  // empty: "获取不到key" and a stop
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<KeyCase> kKeys = {
    {"StringKey", R"({"data":{"key":"K-123"}})", 200, "K-123"},
    {"EscapesResolvedNothingTrimmed", R"({"data":{"key":" K\"\u00e9\\ "}})", 200, " K\"\xc3\xa9\\ "},
    {"StringKeyUnderAnErrorStatus", R"({"data":{"key":"K-500"}})", 500, "K-500"},
    {"KeyAsNumber", R"({"data":{"key":123456}})", 200, ""},
    {"KeyAsTrue", R"({"data":{"key":true}})", 200, ""},
    {"KeyEmpty", R"({"data":{"key":""}})", 200, ""},
    {"KeyUnderCapitalData", R"({"Data":{"key":"K"}})", 200, ""},
    {"NotJson", "<html>502 Bad Gateway</html>", 502, ""},
};

class KeyReplies : public Accounts, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyReplies, GiveTheListingKey) {
  const KeyCase& c = GetParam();
  keyBody = c.body;
  keyStatus = c.status;
  current().uuUserID = "123";
  bool returned = runGetKey();
  EXPECT_EQ(returned, !c.key.empty());
  EXPECT_EQ(current().listingKey, c.key);
  const std::vector<std::string> stopped = {"获取不到key", kPrompt};
  EXPECT_EQ(outLines(), c.key.empty() ? stopped : std::vector<std::string>());
  auto sent = youpinRequests();
  ASSERT_FALSE(sent.empty());
  for (const Request& r : sent) EXPECT_EQ(r.target, "/api/youpin/detect/detection/1/123/0/app");
  EXPECT_EQ(sent.size(), c.status >= 400 ? 4u : 1u);
  EXPECT_TRUE(logLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, KeyReplies, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accounts, KeyPathTakesTheIntegerReadingOfTheUserId) {
  uuBody = uuUserInfo({{"UserId", "123.0"}});
  ASSERT_TRUE(runCheckYoupin());
  ASSERT_TRUE(runGetKey());
  auto sent = youpinRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/api/youpin/detect/detection/1/123/0/app");
  EXPECT_EQ(current().listingKey, "K-123");

  current().uuUserID = "0";
  ASSERT_TRUE(runGetKey());
  EXPECT_EQ(youpinRequests().back().target, "/api/youpin/detect/detection/1/0/0/app");
}

TEST_F(Accounts, KeyRequestWithoutReplyPrintsTheErrorThenStops) {
  dropYoupin = true;
  current().uuUserID = "123";
  EXPECT_FALSE(runGetKey());
  EXPECT_EQ(youpinRequests().size(), 4u);
  auto lines = outLines();
  ASSERT_EQ(lines.size(), 3u) << out();
  EXPECT_EQ(lines[0].rfind("Get \"" + srv.origin() + "/api/youpin/detect/detection/1/123/0/app\": ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "获取不到key");
  EXPECT_EQ(lines[2], kPrompt);
}

TEST_F(Accounts, TheTokenNeverReachesTheConsoleOrTheLog) {
  uuStatus = 401;
  uuBody = R"({"Msg":"未登录"})";
  runCheckYoupin();
  dropYoupin = true;
  current().uuUserID = "1";
  runGetKey();
  EXPECT_EQ(out().find("TOKEN-1"), std::string::npos) << out();
  EXPECT_EQ(out().find("SESSION-VALUE"), std::string::npos) << out();
  for (const std::string& l : logLines()) EXPECT_EQ(l.find("TOKEN-1"), std::string::npos) << l;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The session from youpin.txt.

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

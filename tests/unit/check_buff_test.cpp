// The Buff account check against a local HTTPS server scripted as Buff: which user-info replies pass,
// which stop the run, and with which message.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "https_server.h"
#include "market_fixtures.h"
#include "stage_harness.h"
#include "stages/check_buff.h"

using namespace testsupport;

namespace {

// A user-info reply: every field of a fit account, with some replaced (raw JSON) or left out.
std::string userInfo(const FieldChanges& changes = {}) {
  const NameValues fit = {
      {"id", R"("U1234567890")"},
      {"nickname", R"("卖家小王")"},
      {"mobile", R"("138****0000")"},
      {"allow_buyer_bargain", "false"},
      {"force_buyer_send_offer", "true"},
      {"steamid", R"("76561198000000001")"},
      {"trade_url", R"("https://steamcommunity.com/tradeoffer/new/?partner=1&token=x")"},
      {"steam_api_key_state", "2"},
  };
  return R"({"code":"OK","data":)" + jsonFields(fit, changes) + R"(,"msg":null})";
}

const std::string kInfoLine = "关联的buff账号信息 昵称: 卖家小王 手机号: 138****0000";

class BuffCheck : public StageTest {
 protected:
  TestServer srv;
  int status = 200;
  std::string body = userInfo();
  Response::Wire wire = Response::Wire::Normal;

  void SetUp() override {
    StageTest::SetUp();
    srv.onRequest([this](const Request&, Response& res) {
      res.status = status;
      res.body = body;
      res.wire = wire;
      res.header("Content-Type", "application/json; charset=utf-8");
    });
    srv.start();
    deployment.buffOrigin = srv.origin();
    deployment.caBundle = srv.caFile();
    freshRun();
  }

  std::string profileMessage(const std::string& before, const std::string& after) const {
    return before + srv.origin() + "/user-center/profile" + after;
  }

  // The stage on the test's run.
  bool runCheck() {
    return run([this] { current().buffSteamID = checkBuff(current().buffClient); });
  }
};

struct ReadingCase {
  const char* name;
  FieldChanges changes;
  int message;  // 0: passes; 1 to 5: the check that stops the run; -1: the account-id failure
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ReadingCase> kReadings = {
    {"IdAsNumber", {{"id", "1234567"}}, 0},
    {"IdAsTrue", {{"id", "true"}}, 0},
    {"IdNull", {{"id", "null"}}, -1},
    {"IdEmptyString", {{"id", R"("")"}}, -1},
    {"IdMissing", {{"id", std::nullopt}}, -1},
    {"BargainUpperCaseTrue", {{"allow_buyer_bargain", R"("TRUE")"}}, 1},
    {"BargainT", {{"allow_buyer_bargain", R"("t")"}}, 1},
    {"BargainStringOne", {{"allow_buyer_bargain", R"("1")"}}, 1},
    {"BargainNumberThree", {{"allow_buyer_bargain", "3"}}, 1},
    {"BargainTrue", {{"allow_buyer_bargain", "true"}}, 1},
    {"BargainYes", {{"allow_buyer_bargain", R"("yes")"}}, 0},
    {"BargainOn", {{"allow_buyer_bargain", R"("on")"}}, 0},
    {"BargainZero", {{"allow_buyer_bargain", "0"}}, 0},
    {"BargainNull", {{"allow_buyer_bargain", "null"}}, 0},
    {"BargainMissing", {{"allow_buyer_bargain", std::nullopt}}, 0},
    {"BuyerSendsFirstMissing", {{"force_buyer_send_offer", std::nullopt}}, 2},
    {"BuyerSendsFirstFalse", {{"force_buyer_send_offer", "false"}}, 2},
    {"BuyerSendsFirstStringTrue", {{"force_buyer_send_offer", R"("True")"}}, 0},
    {"SteamIdMissing", {{"steamid", std::nullopt}}, 3},
    {"SteamIdEmpty", {{"steamid", R"("")"}}, 3},
    {"TradeUrlMissing", {{"trade_url", std::nullopt}}, 4},
    {"TradeUrlNull", {{"trade_url", "null"}}, 4},
    {"ApiKeyStateNumber2", {{"steam_api_key_state", "2"}}, 0},
    {"ApiKeyStateString2", {{"steam_api_key_state", R"("2")"}}, 0},
    {"ApiKeyState2Point5", {{"steam_api_key_state", "2.5"}}, 0},
    {"ApiKeyStateString2Point0", {{"steam_api_key_state", R"("2.0")"}}, 5},
    {"ApiKeyStateStringBlank2", {{"steam_api_key_state", R"(" 2")"}}, 5},
    {"ApiKeyStateTrue", {{"steam_api_key_state", "true"}}, 5},
    {"ApiKeyStateNull", {{"steam_api_key_state", "null"}}, 5},
    {"ApiKeyStateMissing", {{"steam_api_key_state", std::nullopt}}, 5},
    {"ApiKeyState1", {{"steam_api_key_state", "1"}}, 5},
    // The first failing check is the only one reported.
    {"EverySettingWrongShowsTheFirst",
     {{"allow_buyer_bargain", "1"},
      {"force_buyer_send_offer", "false"},
      {"steamid", "null"},
      {"steam_api_key_state", "0"}},
     1},
};

class BuffReadings : public BuffCheck, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(BuffReadings, DecideTheCheck) {
  const ReadingCase& c = GetParam();
  body = userInfo(c.changes);
  bool returned = runCheck();

  const std::vector<std::string> messages = {
      "",
      profileMessage("允许买家还价功能处于开启状态，建议去", "中关闭"),
      profileMessage("出售限定买家先发报价功能处于关闭状态，建议去", "中开启"),
      profileMessage("steamid没有关联，建议去", "中关联"),
      profileMessage("steam交易链接没有绑定，建议先去", "中绑定"),
      profileMessage("steam API状态不正常，建议先去", "中确认"),
  };
  std::vector<std::string> want;
  if (c.message < 0) {
    want = {"状态码: 200 响应数据: " + body,
            "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:" + body, kPrompt};
  } else {
    want = {kInfoLine};
    if (c.message > 0) want.insert(want.end(), {messages[static_cast<std::size_t>(c.message)], kPrompt});
  }
  EXPECT_EQ(outLines(), want);
  EXPECT_EQ(returned, c.message == 0);
  // Only the account-id failure writes to the log.
  EXPECT_EQ(logLines().size(), c.message < 0 ? 1u : 0u);
  EXPECT_EQ(srv.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, BuffReadings, ::testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuffCheck, RequestCarriesTheTimeAndASteamIdKeepsEveryDigit) {
  body = userInfo({{"steamid", "76561198012345678901"}});
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  auto before = now();
  ASSERT_TRUE(runCheck());
  auto after = now();
  EXPECT_EQ(current().buffSteamID, "76561198012345678901");

  ASSERT_EQ(srv.requests().size(), 1u);
  const Request r = srv.requests()[0];
  EXPECT_EQ(r.method, "GET");
  const std::string prefix = "/account/api/user/info?_d=";
  ASSERT_EQ(r.target.rfind(prefix, 0), 0u) << r.target;
  std::string digits = r.target.substr(prefix.size());
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  EXPECT_NE(digits[0], '0');
  long long t = std::stoll(digits);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
}

TEST_F(BuffCheck, MissingNicknameAndMobileStillPrintTheInfoLine) {
  body = userInfo({{"nickname", std::nullopt}, {"mobile", "13800000000"}});
  ASSERT_TRUE(runCheck());
  EXPECT_EQ(outLines(), std::vector<std::string>{"关联的buff账号信息 昵称:  手机号: "});
}

TEST_F(BuffCheck, LoginPageWithAnErrorStatusShowsStatusAndReplyAndLogsIt) {
  status = 403;
  const std::string json = "{\"code\":\"Login Required\",\"error\":\"请先登录\"}";
  body = json + "\r\n";
  EXPECT_FALSE(runCheck());
  // A line break of the reply's own becomes a space: a reply cannot print lines of its own.
  EXPECT_EQ(out(), "状态码: 403 响应数据: " + json + " \n" +
                       "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:" + json + " \n" +
                       kPrompt + "\n");
  auto log = logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(R"({"level":"error","resp":"{\"code\":\"Login Required\",)", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(R"("message":"buffID is empty"})"), std::string::npos) << log[0];
}

TEST_F(BuffCheck, NoReplyShowsTheClientErrorInsteadOfAStatus) {
  wire = Response::Wire::Drop;
  EXPECT_FALSE(runCheck());
  auto lines = outLines();
  ASSERT_EQ(lines.size(), 3u) << out();
  const std::string head = "请求失败，错误信息:Get \"" + srv.origin() + "/account/api/user/info?_d=";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:");
  EXPECT_EQ(lines[2], kPrompt);
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_NE(logLines()[0].find(R"("resp":"")"), std::string::npos) << logLines()[0];
  EXPECT_EQ(srv.requests().size(), 1u) << "buffClient never repeats a call";
}

TEST_F(BuffCheck, NothingListensAtTheOrigin) {
  deployment.buffOrigin = "https://127.0.0.1:9";
  freshRun();
  EXPECT_FALSE(runCheck());
  auto lines = outLines();
  ASSERT_EQ(lines.size(), 3u) << out();
  EXPECT_EQ(lines[0].rfind("请求失败，错误信息:Get \"https://127.0.0.1:9/account/api/user/info?_d=", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[2], kPrompt);
}

}  // namespace

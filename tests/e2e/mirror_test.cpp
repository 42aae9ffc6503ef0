// The whole program as a user runs it: the real binary in a folder of its own, standard input on a
// terminal, against the fake market process. Assertions are on the wire (what the market received and
// what it holds afterwards), the console and the program log.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "market_process.h"
#include "process.h"
#include "test_paths.h"

using namespace testsupport;

namespace {

const char* kSteamId = "76561198000000042";

struct Item {
  Item(long long a, std::string price, int st = 0, long long c = 0, std::string info = "")
      : asset(a), buffPrice(std::move(price)), status(st), commodity(c), statusInfo(std::move(info)) {}
  long long asset;
  std::string buffPrice;  // empty: not on sale on Buff
  int status;             // Youpin status; -1: not in the Youpin inventory
  long long commodity;    // the Youpin commodity id of an item on sale
  std::string statusInfo;
};

using Fields = std::vector<std::pair<std::string, std::string>>;  // key and raw JSON value

// A JSON object of the fields, each key once: an override replaces the default in place.
std::string object(Fields fields, const Fields& overrides) {
  for (const auto& [k, v] : overrides) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == k; });
    if (it != fields.end()) it->second = v;
    else fields.emplace_back(k, v);
  }
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "{\"" : ",\"") + k + "\":" + v;
  return out + "}";
}

std::string buffUser(const Fields& overrides = {}) {
  return object({{"id", R"("U1")"},
                 {"nickname", R"("卖家")"},
                 {"mobile", R"("138****0000")"},
                 {"allow_buyer_bargain", "false"},
                 {"force_buyer_send_offer", "true"},
                 {"steamid", fmt::format(R"("{}")", kSteamId)},
                 {"trade_url", R"("https://trade/1")"},
                 {"steam_api_key_state", "2"}},
                overrides);
}

std::string uuUser(const Fields& overrides = {}) {
  return object({{"UserId", "777"},
                 {"NickName", R"("卖家")"},
                 {"Mobile", R"("138****0000")"},
                 {"SteamId", fmt::format(R"("{}")", kSteamId)},
                 {"TransactionUrl", R"("https://trade/1")"},
                 {"ApiKey", R"("APIKEY")"}},
                overrides);
}

struct Accounts {
  std::string buff = buffUser();
  std::string uu = uuUser();
  std::string key = "LISTKEY";
  std::string vanished;   // JSON list of asset ids the market reports as gone
  std::string overrides;  // JSON list of scripted replies
};

// A scenario with the given accounts and items.
std::string scenario(const std::vector<Item>& items, const Accounts& a = {}) {
  std::string orders, inventory;
  for (const auto& it : items) {
    long long classId = 100 + it.asset, instance = 0;
    if (!it.buffPrice.empty()) {
      if (!orders.empty()) orders += ",";
      orders += fmt::format(R"({{"assetid":"{}","classid":"{}","instanceid":"{}","contextid":"2","price":"{}"}})",
                            it.asset, classId, instance, it.buffPrice);
    }
    if (it.status >= 0) {
      if (!inventory.empty()) inventory += ",";
      inventory += fmt::format(
          R"({{"assetId":{},"classId":{},"instanceId":{},"templateId":{},"commodityId":{},"status":{},"statusInfo":"{}","price":1}})",
          it.asset, classId, instance, 5000 + it.asset, it.commodity, it.status, it.statusInfo);
    }
  }
  return fmt::format(
      R"({{"buff":{{"session":"buff-session-1","user":{},"orders":[{}]}},)"
      R"("youpin":{{"token":"uu-token-1","userId":"777","key":"{}","user":{},"inventory":[{}],"vanished":[{}]}},)"
      R"("overrides":[{}]}})",
      a.buff, orders, a.key, a.uu, inventory, a.vanished, a.overrides);
}

class Mirror : public ::testing::Test {
 protected:
  ScratchDir dir{"mirror"};
  std::filesystem::path exe = dir.copyBinary(shopmirrorBinary());
  std::optional<FakeMarketProcess> market;

  void start(const std::string& scenarioJson, const std::string& config = "interval: 0\nratio: 0.97\nmaxCount: 500\n") {
    market.emplace(fakeMarketBinary(), dir.tmpDir() / "market", scenarioJson);
    dir.write("config.txt", config);
    dir.write("buff.txt",
              R"([{"domain":"127.0.0.1","name":"session","value":"buff-session-1","path":"/"}])");
    dir.write("youpin.txt", R"([{"domain":"127.0.0.1","name":"token","value":"uu-token-1","path":"/"}])");
  }

  RunResult run(std::vector<std::string> args = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = market->env();
    o.env["TMPDIR"] = dir.tmpDir().string();
    return runProgram(exe, o);
  }

  std::vector<std::string> log() const { return readLines(dir.path() / programLogName()); }

  std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathPrefix) const {
    std::vector<RecordedRequest> out;
    for (auto& r : market->requests())
      if (r.method == method && r.target.rfind(pathPrefix, 0) == 0) out.push_back(r);
    return out;
  }

  static bool hasLine(const RunResult& r, const std::string& line) {
    auto lines = splitLines(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  static std::size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

const char* kSell = "/api/commodity/Inventory/SellInventoryWithLease";
const char* kChange = "/api/commodity/Commodity/PriceChangeWithLease";

}  // namespace

TEST_F(Mirror, CompleteRunListsRepricesAndSummarises) {
  start(scenario({
      {1001, "12.5"},                       // to list: 12.5 * 0.97 = 12.125 -> 12.13
      {1002, "2.675", 0},                   // to list: 2.59475 -> 2.59
      {1003, "100", 10, 9003, "出售中"},     // to re-price: 97
      {1004, "19.9", 5, 9004, "出售中"},     // status text decides: re-price, 19.303 -> 19.3
      {1005, "50", 3, 0, "冷却中"},          // matched, another status: counted, not sent
      {1006, "", 0},                        // not on sale on Buff
      {1007, "8.001", -1},                  // on Buff only
  }));
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;

  auto changes = requests("PUT", kChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].body,
            R"({"items":[{"commodityTemplateId":9003,"id":9003,"charge":97,"price":97,"IsCanLease":false,"IsCanSold":true},)"
            R"({"commodityTemplateId":9004,"id":9004,"charge":19.3,"price":19.3,"IsCanLease":false,"IsCanSold":true}]})");
  auto sells = requests("POST", kSell);
  ASSERT_EQ(sells.size(), 1u);
  EXPECT_EQ(sells[0].body,
            R"({"gameId":"730","itemInfos":[{"assetId":1001,"commodityTemplateId":6001,"remark":"","charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true},)"
            R"({"assetId":1002,"commodityTemplateId":6002,"remark":"","charge":2.59,"price":2.59,"IsCanLease":false,"IsCanSold":true}],"key":"LISTKEY"})");
  EXPECT_EQ(sells[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(sells[0].header("Authorization"), "Bearer uu-token-1");

  EXPECT_TRUE(hasLine(r, "status:3 statusInfo:冷却中")) << r.out;
  // 6 Buff orders worth 12.5+2.675+100+19.9+50+8.001; 4 items in fully successful batches; the matched
  // value covers all five matches: 12.13+2.59+97+19.3+48.5.
  std::string summary = market->origin().substr(8) +
                        "上一共有6个饰品,价值193.08元，对应悠悠有品上架和改价成功的饰品总数量:4，折合人民币179.52元";
  auto lines = splitLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), summary);

  auto logLines = log();
  EXPECT_EQ(countContaining(logLines, R"("message":"config")"), 1u);
  EXPECT_EQ(countContaining(logLines, R"("message":"response")"), 2u);
  EXPECT_EQ(countContaining(logLines, R"("message":"okCount")"), 2u);
  ASSERT_FALSE(logLines.empty());
  EXPECT_NE(logLines.back().find(R"("successInfo":")" + summary + "\""), std::string::npos) << logLines.back();

  // The market now holds the listings and the new prices.
  std::string after = market->state();
  EXPECT_NE(after.find(R"("assetId":1001,"classId":1101,"instanceId":0,"templateId":6001,"commodityId":900000001,"status":10,"statusInfo":"出售中","price":12.13)"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find(R"("commodityId":9003,"status":10,"statusInfo":"出售中","price":97)"), std::string::npos);
}

TEST_F(Mirror, NothingTouchedUnlessEveryAccountCheckPasses) {
  struct Case {
    std::string name, buff, uu, key, expected;
  } cases[] = {
      {"buff logged out", R"({"code":"Login Required"})", uuUser(), "LISTKEY", "获取不到账号ID，或重试执行程序"},
      {"bargaining on", buffUser({{"allow_buyer_bargain", "true"}}), uuUser(), "LISTKEY", "允许买家还价功能处于开启状态"},
      {"buyer sends first off", buffUser({{"force_buyer_send_offer", "false"}}), uuUser(), "LISTKEY",
       "出售限定买家先发报价功能处于关闭状态"},
      {"no buff api key", buffUser({{"steam_api_key_state", "1"}}), uuUser(), "LISTKEY", "steam API状态不正常"},
      {"no youpin steamid", buffUser(), uuUser({{"SteamId", "null"}}), "LISTKEY", "steamID没有关联"},
      {"no youpin api key", buffUser(), uuUser({{"ApiKey", R"("")"}}), "LISTKEY", "steam API状态不正常"},
      {"other steam account", buffUser(), uuUser({{"SteamId", R"("76561198000000043")"}}), "LISTKEY",
       "buff与悠悠有品 SteamID两者不一致"},
      {"no listing key", buffUser(), uuUser(), "", "获取不到key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts a;
    a.buff = c.buff;
    a.uu = c.uu;
    a.key = c.key;
    start(scenario({{1001, "12.5"}}, a));
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.prompted()) << r.out;
    auto lines = splitLines(r.out);
    EXPECT_EQ(lines.back(), kPrompt) << "nothing after the prompt";
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_TRUE(requests("GET", "/api/market/sell_order/on_sale").empty());
    EXPECT_TRUE(requests("GET", "/api/commodity/Inventory").empty());
    EXPECT_TRUE(requests("POST", kSell).empty());
    EXPECT_TRUE(requests("PUT", kChange).empty());
    EXPECT_EQ(countContaining(log(), "successInfo"), 0u);
  }
}

TEST_F(Mirror, QuotaHoldsBackEveryBatchAndTheRunStillEnds) {
  std::vector<Item> items;
  for (int i = 0; i < 5; ++i) items.push_back({2000 + i, "10", i < 2 ? 10 : 0, i < 2 ? 8000 + i : 0, i < 2 ? "出售中" : ""});
  start(scenario(items), "interval: 0\nratio: 1\nmaxCount: 100\n");
  RunResult r = run({"--maxCount=5"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted());
  EXPECT_TRUE(hasLine(r, "最大上架数量:5 打开页面时间间隔:0秒 价格系数1.00"));
  EXPECT_EQ(countContaining(splitLines(r.out), "已超过设置的最大上架或改价数量:5"), 2u);
  EXPECT_TRUE(requests("POST", kSell).empty());
  EXPECT_TRUE(requests("PUT", kChange).empty());
  EXPECT_NE(splitLines(r.out).back().find("总数量:0，折合人民币50.00元"), std::string::npos) << r.out;
}

TEST_F(Mirror, PartialSuccessesGoOnAndCountWhatTheMarketReports) {
  std::vector<Item> items;
  for (int i = 0; i < 3; ++i) items.push_back({3000 + i, "10"});
  items.push_back({3100, "20", 10, 8100, "出售中"});
  items.push_back({3101, "20", 10, 8101, "出售中"});
  // One item to list and one to re-price are gone by the time the batch arrives.
  Accounts a;
  a.vanished = "3001,3101";
  start(scenario(items, a), "interval: 0\nratio: 1\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;
  EXPECT_TRUE(hasLine(r, "第1批2个饰品部分改价成功:部分饰品库存不存在，改价成功1件")) << r.out;
  EXPECT_TRUE(hasLine(r, "第1页协议版改价架成功的总数:0"));
  EXPECT_TRUE(hasLine(r, "第1批3个饰品部分上架成功:部分饰品库存不存在，成功2件"));
  EXPECT_TRUE(hasLine(r, "第1页协议版上架成功的总数:2"));
  EXPECT_NE(splitLines(r.out).back().find("总数量:0，"), std::string::npos);
}

TEST_F(Mirror, FailureMidRunKeepsEarlierBatchesAndSkipsTheSummary) {
  std::vector<Item> items;
  for (int i = 0; i < 60; ++i) items.push_back({4000 + i, "5"});
  Accounts a;
  a.overrides = R"({"op":"sell","call":2,"status":200,"body":"{\"Code\":1,\"Msg\":\"系统繁忙\",\"error\":\"busy\"}"})";
  start(scenario(items, a), "interval: 0\nratio: 1\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(r.prompted());
  auto lines = splitLines(r.out);
  EXPECT_TRUE(hasLine(r, "第1批50个饰品自动上架成功"));
  EXPECT_TRUE(hasLine(r, "协议版上架失败，原因可能是账号配置不当或悠悠服务器故障"));
  EXPECT_TRUE(hasLine(r, R"(错误内容:{"Code":1,"Msg":"系统繁忙","error":"busy"} 消息:busy)"));
  EXPECT_TRUE(hasLine(r, "请先手动上架一个饰品，确认手动上架没有问题再尝试自动上架"));
  EXPECT_EQ(lines.back(), kPrompt);
  EXPECT_EQ(countContaining(lines, "上一共有"), 1u) << "only the Buff total line, no summary";
  EXPECT_EQ(requests("POST", kSell).size(), 2u);
  // The first batch stays listed.
  std::string state = market->state();
  std::size_t onSale = 0;
  for (std::size_t p = 0; (p = state.find(R"("status":10)", p)) != std::string::npos; ++p) ++onSale;
  EXPECT_EQ(onSale, 50u);
  auto logLines = log();
  EXPECT_EQ(countContaining(logLines, R"("message":"on market error")"), 1u);
  EXPECT_EQ(countContaining(logLines, "successInfo"), 0u);
}

TEST_F(Mirror, YoupinRequestsAreRetriedAfterAWait) {
  // The first user-info attempt gets a 502: the client waits (5 to 10 s) and asks again.
  Accounts a;
  a.overrides = R"({"op":"uuUser","call":1,"status":502,"body":"bad gateway"})";
  start(scenario({{5000, "10"}}, a));
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;
  EXPECT_EQ(requests("GET", "/api/user/Account/GetUserInfo").size(), 2u);
  EXPECT_EQ(requests("POST", kSell).size(), 1u);
}

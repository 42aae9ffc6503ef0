// The whole program as a user runs it: the real binary in a folder of its own, standard input on a
// terminal, against the fake market process. Assertions are on the wire (what the market received and
// what it holds afterwards), the console and the program log.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>

#include <sched.h>
#include <sys/mount.h>

#include <yaml-cpp/yaml.h>

#include "https_server.h"

#include "market_process.h"
#include "process.h"
#include "run/price_memory.h"
#include "shop_scenario.h"
#include "test_paths.h"

using namespace testsupport;

namespace {

class Mirror : public ::testing::Test {
 protected:
  ScratchDir dir{"mirror"};
  std::filesystem::path exe = dir.copyBinary(shopmirrorBinary());
  std::optional<FakeMarketProcess> market;

  void start(const std::string& scenarioJson, const std::string& config = "interval: 0\nratio: 0.97\nmaxCount: 500\n") {
    market.emplace(fakeMarketBinary(), dir.tmpDir() / "market", scenarioJson);
    dir.write("config.txt", config);
    writeSessionExports(dir);
  }

  RunOptions options(std::vector<std::string> args = {}) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = market->env();
    o.env["TMPDIR"] = dir.tmpDir().string();
    return o;
  }
  RunResult run(std::vector<std::string> args = {}) { return runProgram(exe, options(std::move(args))); }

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

  // The files in the reports folder.
  std::vector<std::filesystem::path> reports() const {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::is_directory(dir.path() / "reports"))
      for (const auto& e : std::filesystem::directory_iterator(dir.path() / "reports")) out.push_back(e.path());
    return out;
  }

  // The one report of the run, as Python's csv module reads it (byte-order mark taken off as a
  // spreadsheet does): one text per row, the cells joined by " | ".
  std::vector<std::string> reportRows() const {
    auto files = reports();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    const std::string raw = dir.read("reports/" + files[0].filename().string());
    EXPECT_EQ(raw.rfind("\xEF\xBB\xBF", 0), 0u) << "starts with a byte-order mark";
    return csvRows(dir, files[0]);
  }

  // The program's price memory as "asset=price" in asset order (all seen today), or why it does not read.
  std::string priceEntries() const {
    const tl::expected<PriceBook, std::string> book = parsePriceBook(dir.read("state/prices.json"));
    if (!book) return "unreadable: " + book.error();
    std::string out;
    for (const auto& [asset, memo] : *book) {
      out += fmt::format("{}{}={}", out.empty() ? "" : " ", asset, memo.price);
      EXPECT_EQ(memo.seenDay, today()) << asset;
    }
    return out;
  }
  static std::int64_t today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  // The names in the program's state folder.
  std::vector<std::string> stateFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "state"))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  // The first line that holds `part`, or empty text.
  static std::string containing(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return l;
    return {};
  }
};

const char* kSell = "/api/commodity/Inventory/SellInventoryWithLease";
const char* kChange = "/api/commodity/Commodity/PriceChangeWithLease";
const char* kReportHeader =
    "资产ID | 模板ID | 商品ID | 名称 | Buff价格 | 新价格 | 操作 | 批次 | 结果 | 消息 | 上次设置的价格";

// The market's saved state with the Buff price of one order changed.
std::string withBuffPrice(std::string state, long long asset, const std::string& price) {
  const std::size_t order = state.find(fmt::format(R"("assetid":"{}")", asset));
  const std::size_t at = state.find(R"("price":")", order);
  if (order == std::string::npos || at == std::string::npos) {
    ADD_FAILURE() << "no Buff order of asset " << asset;
    return state;
  }
  state.replace(at + 9, state.find('"', at + 9) - (at + 9), price);
  return state;
}

// The market's saved state with the Youpin status of one inventory item changed.
std::string withStatus(std::string state, long long asset, int status) {
  const std::size_t item = state.find(fmt::format(R"("assetId":{},)", asset));
  const std::size_t at = state.find(R"("status":)", item);
  if (item == std::string::npos || at == std::string::npos) {
    ADD_FAILURE() << "no inventory item of asset " << asset;
    return state;
  }
  state.replace(at + 9, state.find(',', at + 9) - (at + 9), std::to_string(status));
  return state;
}

}  // namespace

TEST_F(Mirror, CompleteRunListsRepricesAndSummarises) {
  start(scenario({
      {1001, "12.5"},                     // to list: 12.5 * 0.97 = 12.125 -> 12.13
      {1002, "2.675", 0},                 // to list: 2.59475 -> 2.59
      {1003, "100", 10, 9003, "出售中"},  // to re-price: 97
      {1004, "19.9", 5, 9004, "出售中"},  // status text decides: re-price, 19.303 -> 19.3
      {1005, "50", 3, 0, "冷却中"},       // matched, another status: counted, not sent
      {1006, "", 0},                      // not on sale on Buff
      {1007, "8.001", -1},                // on Buff only
  }));
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;

  auto changes = requests("PUT", kChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(
      changes[0].body,
      R"({"items":[{"commodityTemplateId":9003,"id":9003,"charge":97,"price":97,"IsCanLease":false,"IsCanSold":true},)"
      R"({"commodityTemplateId":9004,"id":9004,"charge":19.3,"price":19.3,"IsCanLease":false,"IsCanSold":true}]})");
  auto sells = requests("POST", kSell);
  ASSERT_EQ(sells.size(), 1u);
  EXPECT_EQ(
      sells[0].body,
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
  EXPECT_NE(
      after.find(
          R"("assetId":1001,"classId":1101,"instanceId":0,"templateId":6001,"commodityId":900000001,"status":10,"statusInfo":"出售中","price":12.13)"),
      std::string::npos)
      << after;
  EXPECT_NE(after.find(R"("commodityId":9003,"status":10,"statusInfo":"出售中","price":97)"), std::string::npos);
}

TEST_F(Mirror, NothingTouchedUnlessEveryAccountCheckPasses) {
  struct Case {
    std::string name, buff, uu, key, expected;
  } cases[] = {
      {"buff logged out", R"({"code":"Login Required"})", uuUser(), "LISTKEY", "获取不到账号ID，或重试执行程序"},
      {"bargaining on", buffUser({{"allow_buyer_bargain", "true"}}), uuUser(), "LISTKEY",
       "允许买家还价功能处于开启状态"},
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
  for (int i = 0; i < 5; ++i)
    items.push_back({2000 + i, "10", i < 2 ? 10 : 0, i < 2 ? 8000 + i : 0, i < 2 ? "出售中" : ""});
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

TEST_F(Mirror, ABuffPageThatAsksToSlowDownIsNotAskedAgain) {
  // Buff's calls are never repeated: a page answered 429 is said, and read as the unreadable page it
  // is (no orders, the run ends as Buff unreachable).
  Accounts a;
  a.overrides = R"({"op":"onSale","call":1,"status":429,"retryAfter":"20","body":"{\"code\":\"Busy\"}"})";
  start(scenario({{5000, "10"}}, a));
  RunResult r = run({"--no-wait"});
  EXPECT_EQ(r.exitCode, 7) << r.out;
  EXPECT_FALSE(r.prompted());
  EXPECT_EQ(requests("GET", "/api/market/sell_order/on_sale").size(), 1u);
  EXPECT_TRUE(requests("POST", kSell).empty());
  const auto lines = splitLines(r.out);
  const std::string said = "Buff要求放慢请求（HTTP 429，要求等待20秒），这次请求不再重试";
  ASSERT_EQ(countContaining(lines, said), 1u) << r.out;
  EXPECT_EQ(*(std::find(lines.begin(), lines.end(), said) - 1), "开始获取buff第1页数据")
      << "said right after the request";
  EXPECT_EQ(countContaining(log(), R"("market":"Buff","status":429,"retryAfter":20,)"
                                   R"("time":)"),
            1u);
  EXPECT_EQ(countContaining(log(), R"("message":"slow down, not repeated")"), 1u);
}

// ---- Preview, the run report and the price floor ----

TEST_F(Mirror, APreviewShowsThePlanSendsNothingAndWaits) {
  // Every kind of match, a floor of 5 and a quota that lets everything through.
  const std::vector<Item> shop = {
      {1001, "12.5", 0, 0, "", "AK-47 | 红线"},  // to list: 12.13
      {1002, "4", 0},                            // below the floor: 3.88
      {1003, "100", 10, 9003, "出售中"},         // to re-price: 97
      {1004, "0", 10, 9004, "出售中"},           // no usable price
      {1005, "50", 3, 0, "冷却中"},              // another status
      {1006, "", 0},                             // not on sale on Buff
  };
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> args;
  } cases[] = {
      {"the configuration key", "interval: 0\nratio: 0.97\nminPrice: 5\npreview: true\n", {}},
      {"the option", "interval: 0\nratio: 0.97\nminPrice: 5\n", {"--preview"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "reports");
    start(scenario(shop), c.config);
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.prompted()) << r.out;
    EXPECT_TRUE(requests("PUT", "").empty());
    EXPECT_TRUE(requests("POST", "").empty());
    EXPECT_EQ(requests("GET", "/api/commodity/Inventory").size(), 1u);

    auto lines = splitLines(r.out);
    auto echo = std::find(lines.begin(), lines.end(), "最大上架数量:200 打开页面时间间隔:0秒 价格系数0.97");
    ASSERT_NE(echo, lines.end()) << r.out;
    ASSERT_GE(lines.end() - echo, 3);
    EXPECT_EQ(echo[1], "预览模式：只读取和显示计划，不会改价，也不会上架任何饰品");
    EXPECT_EQ(echo[2], "最低价格:5元，新价格低于它的饰品不上架也不改价");
    // The plan: re-pricing, listing, then what is left alone; the summary; the prompt.
    const std::vector<std::string> tail(lines.end() - 7, lines.end());
    EXPECT_EQ(
        tail,
        (std::vector<std::string>{
            "计划：改价 第1批 资产ID:1003 Buff价格:100 新价格:97",
            "计划：上架 第1批 资产ID:1001 名称:AK-47 | 红线 Buff价格:12.5 新价格:12.13",
            "计划：不处理：新价格低于最低价格5 资产ID:1002 Buff价格:4 新价格:3.88",
            "计划：不处理：新价格不是大于0的有效价格 资产ID:1004 Buff价格:0 新价格:0",
            "计划：不处理：状态3（冷却中） 资产ID:1005 Buff价格:50 新价格:48.5",
            "预览结果：将改价1个饰品，上架1个饰品，新价格合计109.13元。这是预览，没有改价也没有上架任何饰品", kPrompt}))
        << r.out;
    EXPECT_EQ(countContaining(log(), "successInfo"), 0u);

    const auto rows = reportRows();
    EXPECT_EQ(rows, (std::vector<std::string>{
                        kReportHeader,
                        "1002 | 6002 | 0 |  | 4 | 3.88 | 不处理：新价格低于最低价格5 |  | 未发送 |  | ",
                        "1004 | 6004 | 9004 |  | 0 | 0 | 不处理：新价格不是大于0的有效价格 |  | 未发送 |  | ",
                        "1005 | 6005 | 0 |  | 50 | 48.5 | 不处理：状态3（冷却中） |  | 未发送 |  | ",
                        "1003 | 6003 | 9003 |  | 100 | 97 | 改价 | 1 | 预览 |  | ",
                        "1001 | 6001 | 0 | AK-47 | 红线 | 12.5 | 12.13 | 上架 | 1 | 预览 |  | ",
                    }));
  }
}

TEST_F(Mirror, APreviewShowsTheBatchesTheQuotaWouldHoldBack) {
  std::vector<Item> items;
  for (int i = 0; i < 60; ++i) items.push_back({6000 + i, "10"});
  items.push_back({6100, "20", 10, 8100, "出售中"});
  start(scenario(items), "interval: 0\nratio: 1\nmaxCount: 61\npreview: true\n");
  RunResult r = run();
  ASSERT_TRUE(r.prompted()) << r.out;
  EXPECT_TRUE(requests("POST", "").empty());
  EXPECT_TRUE(requests("PUT", "").empty());
  auto lines = splitLines(r.out);
  // 61 matches against a quota of 61: the gate is closed before the first batch of either stage.
  EXPECT_EQ(countContaining(lines, "—— 不发送：已超过设置的最大上架或改价数量:61"), 61u) << r.out;
  EXPECT_TRUE(
      hasLine(r, "计划：改价 第1批 资产ID:6100 Buff价格:20 新价格:20 —— 不发送：已超过设置的最大上架或改价数量:61"));
  EXPECT_TRUE(
      hasLine(r, "计划：上架 第2批 资产ID:6059 Buff价格:10 新价格:10 —— 不发送：已超过设置的最大上架或改价数量:61"));
  EXPECT_TRUE(
      hasLine(r, "预览结果：将改价0个饰品，上架0个饰品，新价格合计0.00元。这是预览，没有改价也没有上架任何饰品"));
  const auto rows = reportRows();
  ASSERT_EQ(rows.size(), 62u);
  EXPECT_EQ(rows[1], "6100 | 11100 | 8100 |  | 20 | 20 | 改价 | 1 | 未发送 | 已超过设置的最大上架或改价数量:61 | ");
  EXPECT_EQ(rows[61], "6059 | 11059 | 0 |  | 10 | 10 | 上架 | 2 | 未发送 | 已超过设置的最大上架或改价数量:61 | ");
}

TEST_F(Mirror, TheReportOfARunMatchesWhatTheMarketReceivedAndTheFloorHolds) {
  start(scenario({
            {7001, "9.99"},                       // below the floor of 10: left alone
            {7002, "10"},                         // exactly at it: listed
            {7003, "10.01", 10, 9703, "出售中"},  // above it: re-priced
            {7004, "30", 0, 0, "", "=cmd|' /C calc'!A0"},
        }),
        "interval: 0\nratio: 1\nminPrice: 10\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;
  EXPECT_TRUE(hasLine(r, "饰品(资产ID:7001)的新价格9.99低于设置的最低价格10，不上架也不改价"));
  EXPECT_EQ(countContaining(splitLines(r.out), "报告"), 0u) << "the report says nothing on the console";

  auto changes = requests("PUT", kChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(
      changes[0].body,
      R"({"items":[{"commodityTemplateId":9703,"id":9703,"charge":10.01,"price":10.01,"IsCanLease":false,"IsCanSold":true}]})");
  auto sells = requests("POST", kSell);
  ASSERT_EQ(sells.size(), 1u);
  EXPECT_NE(sells[0].body.find(R"("itemInfos":[{"assetId":7002,)"), std::string::npos);
  EXPECT_NE(sells[0].body.find(R"({"assetId":7004,)"), std::string::npos);
  EXPECT_EQ(sells[0].body.find("7001"), std::string::npos);
  // Two items listed and one re-priced, the one below the floor counted nowhere.
  EXPECT_NE(splitLines(r.out).back().find("总数量:3，折合人民币50.01元"), std::string::npos) << r.out;

  EXPECT_EQ(reportRows(), (std::vector<std::string>{
                              kReportHeader,
                              "7001 | 12001 | 0 |  | 9.99 | 9.99 | 不处理：新价格低于最低价格10 |  | 未发送 |  | ",
                              "7003 | 12003 | 9703 |  | 10.01 | 10.01 | 改价 | 1 | 成功 | 改价成功 | ",
                              "7002 | 12002 | 0 |  | 10 | 10 | 上架 | 1 | 成功 | 成功 | ",
                              "7004 | 12004 | 0 | '=cmd|' /C calc'!A0 | 30 | 30 | 上架 | 1 | 成功 | 成功 | ",
                          }));
  // One event names the report, made with its first row (after the account checks); the path is
  // the file that was written.
  auto logLines = log();
  ASSERT_EQ(countContaining(logLines, R"("message":"report")"), 1u);
  const std::string made = containing(logLines, R"("message":"report")");
  EXPECT_NE(made.find(R"("path":"reports/)" + reports().at(0).filename().string() + "\""), std::string::npos) << made;
}

TEST_F(Mirror, AReportTellsWhatASecondBatchFailureAndAPartialSuccessLeft) {
  struct Case {
    const char* name;
    std::string vanished, overrides;
    bool stops;
    std::vector<std::string> outcomes;  // by batch: outcome | message
  } cases[] = {
      {"failure at the second batch",
       "",
       R"({"op":"sell","call":2,"status":200,"body":"{\"Code\":1,\"Msg\":\"系统繁忙\",\"error\":\"busy\"}"})",
       true,
       {"1 | 成功 | 成功", "2 | 失败 | 系统繁忙", " | 未发送 | 运行中途停止，未发送"}},
      {"partial success",
       "8010,8060",
       "",
       false,
       {"1 | 部分成功(本批成功49件) | 部分饰品库存不存在，成功49件",
        "2 | 部分成功(本批成功49件) | 部分饰品库存不存在，成功49件",
        // 120 matches and 98 listed by partial successes pass the quota of 200 before the third batch.
        "3 | 未发送 | 已超过设置的最大上架或改价数量:200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "reports");
    std::vector<Item> items;
    for (int i = 0; i < 120; ++i) items.push_back({8000 + i, "5"});
    Accounts a;
    a.vanished = c.vanished;
    a.overrides = c.overrides;
    start(scenario(items, a), "interval: 0\nratio: 1\n");
    RunResult r = run();
    EXPECT_EQ(r.prompted(), c.stops) << r.out;
    const auto rows = reportRows();
    ASSERT_EQ(rows.size(), 121u);
    // Rows in batch order; each batch's rows alike but for the item.
    for (std::size_t batch = 0; batch < 3; ++batch) {
      for (std::size_t i = batch * 50; i < std::min<std::size_t>(120, batch * 50 + 50); ++i) {
        const std::string& row = rows[1 + i];
        EXPECT_EQ(row.rfind(std::to_string(8000 + i) + " | ", 0), 0u) << row;
        EXPECT_NE(row.find(" | 上架 | " + c.outcomes[batch]), std::string::npos) << row;
      }
    }
  }
}

TEST_F(Mirror, AReportFolderThatCannotBeWrittenCostsOneLineAndTheRunCompletes) {
  dir.write("reports", "not a folder");
  start(scenario({{9001, "10"}}), "interval: 0\nratio: 1\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;
  auto lines = splitLines(r.out);
  EXPECT_EQ(countContaining(lines, "无法写入"), 1u) << r.out;
  EXPECT_EQ(containing(lines, "无法写入").rfind("运行报告 reports/", 0), 0u) << r.out;
  EXPECT_EQ(requests("POST", kSell).size(), 1u);
  EXPECT_NE(lines.back().find("总数量:1，折合人民币10.00元"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("reports"), "not a folder");
  EXPECT_EQ(countContaining(log(), R"("message":"report error")"), 1u);
  // Unattended, a run that leaves no report is not a clean one.
  EXPECT_EQ(run({"--no-wait"}).exitCode, 3);
}

// ---- The price guard, and listings no longer on Buff ----

TEST_F(Mirror, ThePriceGuardHoldsASuddenCutUntilTheSellerMeansIt) {
  const std::string guard = "interval: 0\nratio: 1\nmaxDrop: 30\n";
  start(scenario({
            {1101, "100", 10, 9101, "出售中"},
            {1102, "500", 10, 9102, "出售中", "★ 蝴蝶刀"},
            {1103, "20", 10, 9103, "出售中"},
            {1104, "40", 0},              // listed by the first run
            {1105, "8", 3, 0, "冷却中"},  // nothing sent by the first run: no reference
        }),
        guard);
  RunResult first = run();
  ASSERT_FALSE(first.prompted()) << first.out;
  auto lines = splitLines(first.out);
  auto echo = std::find(lines.begin(), lines.end(), "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00");
  ASSERT_NE(echo, lines.end()) << first.out;
  ASSERT_NE(echo + 1, lines.end());
  EXPECT_EQ(
      echo[1],
      "价格保护:新价格比本程序上次为同一饰品设置的价格低超过30%的饰品不上架也不改价；确实要降到这个价格时，调高maxDrop"
      "或这一次运行先删除它");
  EXPECT_EQ(priceEntries(), "1101=100 1102=500 1103=20 1104=40");

  // Between the runs: one price down by less than the guard, one mistyped (500 as 50), one up, and an
  // item out of its cooldown, never priced by the program.
  std::string next = market->state();
  next = withBuffPrice(next, 1101, "80");
  next = withBuffPrice(next, 1102, "50");
  next = withBuffPrice(next, 1103, "25");
  next = withStatus(next, 1105, 0);
  std::filesystem::remove_all(dir.path() / "reports");
  start(next, guard);
  RunResult second = run();
  ASSERT_FALSE(second.prompted()) << second.out;
  EXPECT_TRUE(hasLine(second, "饰品(资产ID:1102)的新价格50比上次设置的价格500低90%，超过maxDrop 30%，不上架也不改价"))
      << second.out;
  auto changes = requests("PUT", kChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(
      changes[0].body,
      R"({"items":[{"commodityTemplateId":9101,"id":9101,"charge":80,"price":80,"IsCanLease":false,"IsCanSold":true},)"
      R"({"commodityTemplateId":9103,"id":9103,"charge":25,"price":25,"IsCanLease":false,"IsCanSold":true},)"
      R"({"commodityTemplateId":900000001,"id":900000001,"charge":40,"price":40,"IsCanLease":false,"IsCanSold":true}]})");
  auto sells = requests("POST", kSell);
  ASSERT_EQ(sells.size(), 1u);
  EXPECT_EQ(
      sells[0].body,
      R"({"gameId":"730","itemInfos":[{"assetId":1105,"commodityTemplateId":6105,"remark":"","charge":8,"price":8,"IsCanLease":false,"IsCanSold":true}],"key":"LISTKEY"})");
  // The held item counts nowhere; it stays on sale at the price it had.
  EXPECT_NE(splitLines(second.out).back().find("总数量:4，折合人民币153.00元"), std::string::npos) << second.out;
  EXPECT_NE(market->state().find(R"("commodityId":9102,"status":10,"statusInfo":"出售中","price":500,)"),
            std::string::npos);
  EXPECT_EQ(reportRows(), (std::vector<std::string>{
                              kReportHeader,
                              "1102 | 6102 | 9102 | ★ 蝴蝶刀 | 50 | 50 | "
                              "不处理：新价格比上次设置的价格500低90%，超过maxDrop 30% |  | 未发送 |  | 500",
                              "1101 | 6101 | 9101 |  | 80 | 80 | 改价 | 1 | 成功 | 改价成功 | 100",
                              "1103 | 6103 | 9103 |  | 25 | 25 | 改价 | 1 | 成功 | 改价成功 | 20",
                              "1104 | 6104 | 900000001 |  | 40 | 40 | 改价 | 1 | 成功 | 改价成功 | 40",
                              "1105 | 6105 | 0 |  | 8 | 8 | 上架 | 1 | 成功 | 成功 | ",
                          }));
  EXPECT_EQ(priceEntries(), "1101=80 1102=500 1103=25 1104=40 1105=8") << "the held price is still the reference";

  // A preview against the same shop: the held item in the plan, and the file byte for byte as it was,
  // although a real run would move every entry's "seen" day to today.
  tl::expected<PriceBook, std::string> book = parsePriceBook(dir.read("state/prices.json"));
  ASSERT_TRUE(book) << book.error();
  for (auto& [asset, memo] : *book) memo.seenDay = today() - 10;
  dir.write("state/prices.json", priceBookText(*book, today()));
  const std::string before = dir.read("state/prices.json");
  const std::size_t sent = requests("PUT", "").size() + requests("POST", "").size();
  std::filesystem::remove_all(dir.path() / "reports");
  dir.write("config.txt", guard + "preview: true\n");
  RunResult preview = run();
  ASSERT_TRUE(preview.prompted()) << preview.out;
  EXPECT_TRUE(hasLine(preview,
                      "计划：不处理：新价格比上次设置的价格500低90%，超过maxDrop 30% 资产ID:1102 名称:★ 蝴蝶刀 "
                      "Buff价格:50 新价格:50"))
      << preview.out;
  EXPECT_EQ(requests("PUT", "").size() + requests("POST", "").size(), sent);
  EXPECT_EQ(dir.read("state/prices.json"), before);
  EXPECT_EQ(stateFiles(), std::vector<std::string>{"prices.json"});

  // The seller meant it: one run without maxDrop lowers the price, and it is the reference from then on.
  dir.write("config.txt", "interval: 0\nratio: 1\n");
  RunResult meant = run();
  ASSERT_FALSE(meant.prompted()) << meant.out;
  EXPECT_NE(market->state().find(R"("commodityId":9102,"status":10,"statusInfo":"出售中","price":50,)"),
            std::string::npos);
  EXPECT_EQ(priceEntries(), "1101=80 1102=50 1103=25 1104=40 1105=8");
  dir.write("config.txt", guard);
  RunResult guardedAgain = run();
  ASSERT_FALSE(guardedAgain.prompted()) << guardedAgain.out;
  EXPECT_EQ(countContaining(splitLines(guardedAgain.out), "超过maxDrop"), 0u) << guardedAgain.out;
}

TEST_F(Mirror, APriceFileKilledAtAnyMomentStillReads) {
  if (underWine()) GTEST_SKIP() << "the kills go to a Linux process";
  // Six batches a run, each judged and recorded in turn; every run is killed at a moment drawn from
  // the 60 ms after one of its batch lines, which spans the next batch's request, its report row and
  // its price file (a ".tmp" file left behind shows a kill between the write and the rename).
  std::vector<Item> items;
  for (int i = 0; i < 300; ++i) items.push_back({20000 + i, "10"});
  start(scenario(items), "interval: 0\nratio: 1\nmaxCount: 1000\nmaxDrop: 30\n");
  std::mt19937 random(20261216);  // the same moments in every test run
  std::size_t entries = 0;
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE(kill);
    RunOptions o = options();
    o.killAfter = fmt::format("第{}批", 1 + kill % 5);
    o.killDelay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random));
    runProgram(exe, o);
    const std::string text = dir.read("state/prices.json");
    const tl::expected<PriceBook, std::string> book = parsePriceBook(text);
    ASSERT_TRUE(book) << book.error() << "\n" << text;
    EXPECT_GE(book->size(), entries) << "no recorded price is lost";
    entries = book->size();
    // A second reader, which knows nothing of the program's: the text is whole JSON.
    YAML::Node whole;
    EXPECT_NO_THROW(whole = YAML::Load(text)) << text;
    EXPECT_EQ(whole["prices"].size(), book->size());
  }
  RunResult last = run();
  EXPECT_FALSE(last.prompted()) << last.out;
  EXPECT_EQ(countContaining(splitLines(last.out), "价格记录文件"), 0u) << last.out;
  const tl::expected<PriceBook, std::string> book = parsePriceBook(dir.read("state/prices.json"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->size(), 300u);
}

TEST_F(Mirror, ADamagedPriceFileIsSetAsideReportedAndTheRunCompletes) {
  const std::string damaged = "{\"version\":1,\"prices\":[\n{\"asset\":\"1201\",\"pri";
  dir.write("state/prices.json", damaged);
  start(scenario({{1201, "10"}, {1202, "20", 10, 9202, "出售中"}}), "interval: 0\nratio: 1\nmaxDrop: 30\n");
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.prompted()) << r.out;
  const auto lines = splitLines(r.out);
  ASSERT_EQ(countContaining(lines, "价格记录文件"), 1u) << r.out;
  const std::vector<std::string> files = stateFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "prices.json");
  EXPECT_EQ(files[1].rfind("prices.json.damaged-", 0), 0u) << files[1];
  EXPECT_EQ(dir.read("state/" + files[1]), damaged) << "set aside, never deleted";
  EXPECT_EQ(containing(lines, "价格记录文件"),
            "价格记录文件 state/prices.json 无法读取（不是完整的JSON对象），已改名为 state/" + files[1] +
                " 保留；本次运行没有上次设置的价格可比较，价格保护不会拦下任何饰品");
  EXPECT_EQ(countContaining(log(), R"("message":"price memory error")"), 1u);
  EXPECT_NE(lines.back().find("总数量:2，折合人民币30.00元"), std::string::npos) << r.out;
  EXPECT_EQ(priceEntries(), "1201=10 1202=20");
}

// A full disk in the place of the program's state folder: a 64 KiB tmpfs mounted over it in a mount
// namespace of this test process's own (the program inherits it), holding what the folder held and
// a file that takes the rest of the space. Needs root; `why` says what failed where it cannot be had.
class FullDisk {
 public:
  explicit FullDisk(const std::filesystem::path& folder) : folder_(folder) {
    const std::string saved = readAll(folder / "prices.json");
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = "no private mount namespace here (needs root)";
      return;
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      why = "tmpfs cannot be mounted here";
      return;
    }
    mounted_ = true;
    std::ofstream(folder / "prices.json", std::ios::binary) << saved;
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()).flush(); ++i) {
    }
  }
  ~FullDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // Space again, the tmpfs still in place.
  void makeRoom() { std::filesystem::remove(folder_ / "filler"); }
  std::string why;

 private:
  static std::string readAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// What was sent is never unknown to the next run. Three runs against one listing: the first sets its
// price; while the price memory cannot be written (a folder in the place of its temporary file, or a
// full disk), the second must not send the new Buff price (it ends with code 3, its rows say why,
// and the one notification tells what it means and what to do); the third, with room again, is
// judged against what is really on sale. Without the mend, onlyChanged left the listing at half price
// (10, 5, 10 ended at 5) and the guard let a cut of 40% through (95, 190, 114).
TEST_F(Mirror, AMemoryThatCannotBeWrittenNeverLetsAWrongPriceThrough) {
  TestServer robot;
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  struct Case {
    const char* name;
    bool fullDisk;
    const char* keys;
    const char* prices[3];  // Buff's price in each run
    bool thirdSends;        // the third run re-prices the listing
    const char* ends;       // the listing's price at the end
  } cases[] = {
      {"onlyChanged, a folder in the place of the temporary file",
       false,
       "onlyChanged: true\n",
       {"10", "5", "10"},
       false,
       "10"},
      {"the guard, a folder in the place of the temporary file",
       false,
       "maxDrop: 30\n",
       {"95", "190", "114"},
       true,
       "114"},
      {"onlyChanged, a full disk", true, "onlyChanged: true\n", {"10", "5", "10"}, false, "10"},
      {"the guard, a full disk", true, "maxDrop: 30\n", {"95", "190", "114"}, true, "114"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "state");
    std::filesystem::remove_all(dir.path() / "reports");
    const std::string config =
        std::string("interval: 0\nratio: 1\n") + c.keys + "notify: " + robot.origin() + "/robot/send?access_token=t\n";
    start(scenario({{1401, c.prices[0], 10, 9401, "出售中"}}), config);
    auto withRobot = [&] { return trustingToo(options({"--no-wait"}), robot.caFile(), dir.tmpDir()); };
    auto listed = [&] {
      const std::string state = market->state();
      const std::string at = R"("commodityId":9401,"status":10,"statusInfo":"出售中","price":)";
      const std::size_t from = state.find(at);
      return from == std::string::npos
                 ? std::string("none")
                 : state.substr(from + at.size(), state.find(',', from + at.size()) - from - at.size());
    };
    const std::size_t messages = robot.requests().size();
    ASSERT_EQ(runProgram(exe, withRobot()).exitCode, 0);
    ASSERT_EQ(listed(), c.prices[0]);

    std::optional<FullDisk> full;
    if (c.fullDisk && underWine()) {
      // Wine's server, started by the first run outside the namespace, opens the program's files.
      std::cout << "skipped, " << c.name << ": the Wine server opens files outside this test's mount namespace\n";
      continue;
    }
    if (c.fullDisk) {
      full.emplace(dir.path() / "state");
      if (const std::string why = full->why; !why.empty()) {
        full.reset();
        std::cout << "skipped, " << c.name << ": " << why << "\n";
        continue;
      }
    } else {
      std::filesystem::create_directories(dir.path() / "state" / "prices.json.tmp");
    }
    start(withBuffPrice(market->state(), 1401, c.prices[1]), config);
    const std::size_t changes = requests("PUT", kChange).size();
    RunResult second = runProgram(exe, withRobot());
    EXPECT_EQ(second.exitCode, 3) << second.out;
    EXPECT_EQ(requests("PUT", kChange).size(), changes) << "nothing sent while nothing can be recorded";
    EXPECT_EQ(listed(), c.prices[0]);
    EXPECT_EQ(countContaining(splitLines(second.out), "本次运行不再发送之后的批次"), 1u) << second.out;
    std::string report;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "reports"))
      if (e.is_regular_file()) report += dir.read(std::filesystem::relative(e.path(), dir.path()).string());
    EXPECT_NE(report.find(",改价,1,未发送,价格记录无法写入，没有发送"), std::string::npos) << report;
    EXPECT_EQ(robot.requests().size(), messages + 1);
    if (robot.requests().size() == messages + 1) {
      const std::string told = robot.requests().back().body;
      EXPECT_NE(told.find("已完成，但价格记录或运行报告无法写入"), std::string::npos) << told;
      EXPECT_NE(told.find("1件没有发送"), std::string::npos) << told;
      EXPECT_NE(told.find("请腾出磁盘空间"), std::string::npos) << told;
    }

    if (full)
      full->makeRoom();
    else
      std::filesystem::remove(dir.path() / "state" / "prices.json.tmp");
    start(withBuffPrice(market->state(), 1401, c.prices[2]), config);
    RunResult third = runProgram(exe, withRobot());
    EXPECT_EQ(third.exitCode, 0) << third.out;
    EXPECT_EQ(requests("PUT", kChange).size(), c.thirdSends ? 1u : 0u) << third.out;
    EXPECT_EQ(listed(), c.ends);
    EXPECT_EQ(robot.requests().size(), messages + 1) << "a run that ends well sends nothing";
  }
}

// The remark a listing was last sent with is part of what changed: with onlyChanged, a new desc
// reaches the listings that keep their price, once.
TEST_F(Mirror, OnlyChangedSendsANewRemarkToListingsWhosePriceStays) {
  start(scenario({{1501, "10", 10, 9501, "出售中"}, {1502, "20", 10, 9502, "出售中"}}),
        "interval: 0\nratio: 1\nonlyChanged: true\ndesc: 自动同步\n");
  ASSERT_EQ(run({"--no-wait"}).exitCode, 0);
  ASSERT_EQ(requests("PUT", kChange).size(), 1u);
  ASSERT_EQ(run({"--no-wait"}).exitCode, 0);
  EXPECT_EQ(requests("PUT", kChange).size(), 1u) << "same price, same remark: nothing sent";
  dir.write("config.txt", "interval: 0\nratio: 1\nonlyChanged: true\ndesc: 周末发货\n");
  ASSERT_EQ(run({"--no-wait"}).exitCode, 0);
  auto changes = requests("PUT", kChange);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NE(changes[1].body.find(R"("id":9501,)"), std::string::npos) << changes[1].body;
  EXPECT_NE(changes[1].body.find(R"("id":9502,)"), std::string::npos) << changes[1].body;
  EXPECT_NE(changes[1].body.find(R"("remark":"周末发货")"), std::string::npos) << changes[1].body;
  ASSERT_EQ(run({"--no-wait"}).exitCode, 0);
  EXPECT_EQ(requests("PUT", kChange).size(), 2u);
}

TEST_F(Mirror, AStateFolderThatIsALinkToAnotherAccountsIsNeitherReadNorWritten) {
  const std::string guard = "interval: 0\nratio: 1\nmaxDrop: 30\n";
  start(scenario({{1401, "10", 10, 9401, "出售中"}}), guard);
  ASSERT_FALSE(run().prompted());
  ASSERT_EQ(priceEntries(), "1401=10");
  const std::string records = dir.read("state/prices.json");

  // A second account's folder whose state/ is this one's, through a link; its shop's price is 20.
  ScratchDir other{"mirror-linked"};
  const std::filesystem::path otherExe = other.copyBinary(shopmirrorBinary());
  std::filesystem::create_directory_symlink(dir.path() / "state", other.path() / "state");
  start(withBuffPrice(market->state(), 1401, "20"), guard);
  other.write("config.txt", guard);
  writeSessionExports(other);
  RunResult r = runProgram(otherExe, options());
  EXPECT_FALSE(r.prompted()) << r.out;
  EXPECT_EQ(containing(splitLines(r.out), "价格记录文件"),
            "价格记录文件 state/prices.json 无法读取（文件夹 state 是一个链接（快捷方式），为安全起见不会跟随），"
            "文件保持原样；本次运行没有上次设置的价格可比较，价格保护不会拦下任何饰品，也不会写入价格记录")
      << r.out;
  EXPECT_EQ(dir.read("state/prices.json"), records) << "the first folder's records are its own";
  EXPECT_TRUE(std::filesystem::is_symlink(other.path() / "state"));
}

TEST_F(Mirror, ItemsOnSaleOnYoupinButNoLongerOnBuffAreReportedAndNeverSent) {
  const std::vector<Item> shop = {{1301, "10"}, {1302, "20", 10, 9302, "出售中"}};
  const std::vector<Item> withGone = {
      {1303, "", 10, 9303, "出售中", "M4A4 咆哮"},  // sold on Buff, still on sale here
      {1301, "10"},
      {1302, "20", 10, 9302, "出售中"},
      {1304, "", 5, 9304, "出售中"},  // on sale by its status text
      {1305, "", 0},                  // on sale nowhere: nothing to say
  };
  // What a plain run shows of itself: the wire, the console (the market's address taken out) and the
  // log's events in order.
  struct Seen {
    std::vector<std::string> wire, console, events;
  };
  auto plainRun = [&](const std::vector<Item>& items) {
    std::filesystem::remove_all(dir.path() / "reports");
    std::filesystem::remove(dir.path() / programLogName());
    start(scenario(items), "interval: 0\nratio: 1\n");
    RunResult r = run();
    EXPECT_FALSE(r.prompted()) << r.out;
    Seen seen;
    for (const auto& req : market->requests()) {
      // The Buff user-info request carries the time of the call.
      const std::string target = req.target.substr(0, req.target.find("?_d="));
      seen.wire.push_back(req.method + " " + target + " " + req.body);
    }
    const std::string host = market->origin().substr(std::string("https://").size());
    for (std::string line : splitLines(r.out)) {
      if (std::size_t at = line.find(host); at != std::string::npos) line.replace(at, host.size(), "HOST");
      seen.console.push_back(line);
    }
    for (const std::string& line : log()) seen.events.push_back(line.substr(line.rfind(R"("message":)")));
    return seen;
  };
  const Seen without = plainRun(shop);
  const Seen with = plainRun(withGone);
  EXPECT_EQ(with.wire, without.wire);
  EXPECT_EQ(with.console, without.console);
  EXPECT_EQ(with.events, without.events);
  EXPECT_EQ(reportRows(),
            (std::vector<std::string>{
                kReportHeader,
                "1303 | 6303 | 9303 | M4A4 咆哮 |  |  | 不处理：悠悠有品在售，但Buff上已不在售 |  | 未发送 |  | ",
                "1304 | 6304 | 9304 |  |  |  | 不处理：悠悠有品在售，但Buff上已不在售 |  | 未发送 |  | ",
                "1302 | 6302 | 9302 |  | 20 | 20 | 改价 | 1 | 成功 | 改价成功 | ",
                "1301 | 6301 | 0 |  | 10 | 10 | 上架 | 1 | 成功 | 成功 | ",
            }));
  EXPECT_FALSE(dir.exists("state")) << "a run without maxDrop writes no price memory";

  // A preview counts them after the walk and lists them after the other lines of the plan.
  std::filesystem::remove_all(dir.path() / "reports");
  start(scenario(withGone), "interval: 0\nratio: 1\npreview: true\n");
  RunResult preview = run();
  ASSERT_TRUE(preview.prompted()) << preview.out;
  const auto lines = splitLines(preview.out);
  auto count = std::find(lines.begin(), lines.end(),
                         "悠悠有品上有2件在售饰品在Buff上已不在售，程序不会处理它们（详见运行报告）");
  ASSERT_NE(count, lines.end()) << preview.out;
  EXPECT_EQ(std::vector<std::string>(count + 1, lines.end()),
            (std::vector<std::string>{
                "计划：改价 第1批 资产ID:1302 Buff价格:20 新价格:20",
                "计划：上架 第1批 资产ID:1301 Buff价格:10 新价格:10",
                "计划：不处理：悠悠有品在售，但Buff上已不在售 资产ID:1303 名称:M4A4 咆哮",
                "计划：不处理：悠悠有品在售，但Buff上已不在售 资产ID:1304",
                "预览结果：将改价1个饰品，上架1个饰品，新价格合计30.00元。这是预览，没有改价也没有上架任何饰品",
                kPrompt,
            }));
  EXPECT_TRUE(requests("PUT", "").empty());
  EXPECT_TRUE(requests("POST", "").empty());
}

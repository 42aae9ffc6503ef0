// Unattended runs as a scheduler starts them: --no-wait with its exit codes, rounds, one run per
// folder, and an interrupted run. The real binary against the fake market process.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include "https_server.h"
#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "test_paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class Unattended : public ::testing::Test {
 protected:
  ScratchDir dir{"unattended"};
  fs::path exe = dir.copyBinary(shopmirrorBinary());
  std::optional<FakeMarketProcess> market;

  void start(const std::string& scenarioJson, const std::string& config = "interval: 0\nratio: 1\n") {
    market.emplace(fakeMarketBinary(), dir.tmpDir() / "market", scenarioJson);
    dir.write("config.txt", config);
    writeSessionExports(dir);
  }

  RunOptions options(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = market->env();
    o.env["TMPDIR"] = dir.tmpDir().string();
    o.env["SHOPMIRROR_MIN_EVERY_SECONDS"] = "1";
    return o;
  }

  // --no-wait with nothing on standard input, as a scheduled task runs it.
  RunResult runNoWait(std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), "--no-wait");
    RunOptions o = options(extra);
    o.stdinIsTerminal = false;
    return runProgram(exe, o);
  }

  std::vector<std::string> log() const { return readLines(dir.path() / programLogName()); }

  // Every report file below reports/, in name order.
  std::vector<fs::path> reportFiles() const {
    std::vector<fs::path> out;
    if (fs::is_directory(dir.path() / "reports"))
      for (const auto& e : fs::recursive_directory_iterator(dir.path() / "reports"))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The outcome and message cells of a report's rows ("outcome | message"), header left out.
  static std::vector<std::string> outcomes(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream f(file, std::ios::binary);
    std::string line;
    std::getline(f, line);  // the header
    while (std::getline(f, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> cells;
      std::size_t from = 0;
      for (std::size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1)
        cells.push_back(line.substr(from, at - from));
      cells.push_back(line.substr(from));
      if (cells.size() >= 10) out.push_back(cells[8] + " | " + cells[9]);
    }
    return out;
  }

  // The options with `receiver`'s certificate trusted beside the market's, through one bundle.
  RunOptions trusting(RunOptions o, const TestServer& receiver) const {
    return trustingToo(std::move(o), receiver.caFile(), dir.tmpDir());
  }

  // The outcome each round's line names, in round order ("第2轮结束：同步完成。…" gives 同步完成).
  static std::vector<std::string> roundOutcomes(const std::string& out) {
    std::vector<std::string> outcomes;
    for (const std::string& line : splitLines(out)) {
      const std::string prefix = fmt::format("第{}轮结束：", outcomes.size() + 1);
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string rest = line.substr(prefix.size());
      outcomes.push_back(rest.substr(0, std::min(rest.find("。"), rest.find("，"))));
    }
    return outcomes;
  }

  static std::size_t count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

// The accounts with replies scripted in place of the market's own.
Accounts scripted(std::string overrides) {
  Accounts a;
  a.overrides = std::move(overrides);
  return a;
}

Accounts bargaining() {
  Accounts a;
  a.buff = buffUser({{"allow_buyer_bargain", "true"}});
  return a;
}

std::vector<Item> threeToList() { return {{1001, "10"}, {1002, "20"}, {1003, "30"}}; }

TEST_F(Unattended, NoWaitEndsWithTheCodeOfItsOutcomeAndNeverPrompts) {
  struct Case {
    const char* name;
    std::string config;
    Accounts accounts;
    int code;
    const char* lastLine;  // the stop's reason, or the summary
  } cases[] = {
      {"a happy run", "interval: 0\nratio: 1\n", {}, 0, "总数量:3，折合人民币60.00元"},
      {"a refused batch", "interval: 0\nratio: 1\n",
       scripted(R"({"op":"sell","call":1,"json":{"Code":1,"Msg":"系统繁忙"}})"), 3, "请先手动上架一个饰品"},
      {"a bad ratio", "interval: 0\nratio: 0\n", {}, 4, "价格系数(ratio)的值 0 无效"},
      {"an expired Youpin session", "interval: 0\nratio: 1\n",
       scripted(R"({"op":"uuUser","json":{"Code":-1,"Msg":"请重新登录"}})"), 5, "获取不到悠悠有品账号ID"},
      {"bargaining turned on", "interval: 0\nratio: 1\n", bargaining(), 6, "允许买家还价功能处于开启状态"},
      {"the market down", "interval: 0\nratio: 1\n", scripted(R"({"op":"onSale","drop":true})"), 7,
       "请求buff在售订单出错"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "reports");
    fs::remove(dir.path() / programLogName());
    start(scenario(threeToList(), c.accounts), c.config);
    RunResult r = runNoWait();
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_FALSE(r.prompted()) << r.out;
    EXPECT_FALSE(r.killed);
    EXPECT_NE(r.out.find(c.lastLine), std::string::npos) << r.out;
    // The log's last event names the code.
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(fmt::format(R"("code":{},)", c.code)), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(R"("message":"exit")"), std::string::npos) << lines.back();
  }
}

TEST_F(Unattended, ARefusedBatchLeavesTheRestOfTheReportAsNotSent) {
  std::vector<Item> items;
  for (int i = 0; i < 120; ++i) items.push_back({7000 + i, "5"});
  start(scenario(items, scripted(R"({"op":"sell","call":2,"json":{"Code":1,"Msg":"系统繁忙"}})")));
  RunResult r = runNoWait();
  EXPECT_EQ(r.exitCode, 3) << r.out;
  const auto files = reportFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto rows = outcomes(files[0]);
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "成功 | 成功"), 50);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "失败 | 系统繁忙"), 50);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "未发送 | 运行中途停止，未发送"), 20);
}

TEST_F(Unattended, NoConsoleIsNeededNullOrAPipeAsStandardInput) {
  start(scenario(threeToList()));
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "/dev/null");
    RunOptions o = options({"--no-wait"});
    o.stdinIsTerminal = false;
    o.stdinIsPipe = pipe;
    RunResult r = runProgram(exe, o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.read("crash.log").empty()) << dir.read("crash.log");
  }
  // Without --no-wait such a start is still the start-up failure it always was.
  RunOptions o = options({});
  o.stdinIsTerminal = false;
  EXPECT_EQ(runProgram(exe, o).exitCode, 2);
}

TEST_F(Unattended, RoundsRunAgainReadTheirConfigAfreshAndEnterEndsWithTheLastCode) {
  // Round 2 gets an error page for Buff's orders (read as no orders, so nothing is sent, but the
  // round is no success); round 3 reads them again. config.txt is edited after round 1: round 2 and
  // 3 echo the new coefficient.
  start(scenario(threeToList(), scripted(R"({"op":"onSale","call":2,"status":500,"body":"<html>busy</html>"})")),
        "interval: 0\nratio: 1\nevery: 1s\n");
  RunOptions o = options({});
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  int ended = 0;
  o.watch = [&](const std::string& out, Child& child) {
    const int now = static_cast<int>(count(splitLines(out), "轮结束："));
    if (now > ended) {
      ended = now;
      if (ended == 1) dir.write("config.txt", "interval: 0\nratio: 0.5\nevery: 1s\n");
      if (ended == 3) child.pressEnter();
    }
    return ended >= 3;
  };
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(r.prompted()) << "a stop inside a round ends that round only";
  const auto lines = splitLines(r.out);
  EXPECT_EQ(count(lines, "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00"), 1u) << r.out;
  EXPECT_EQ(count(lines, "最大上架数量:200 打开页面时间间隔:0秒 价格系数0.50"), 2u) << r.out;
  EXPECT_EQ(count(lines, "第1轮结束：同步完成。下一轮将在"), 1u) << r.out;
  EXPECT_EQ(count(lines, "第2轮结束：Buff无法访问或回复无法读取。下一轮将在"), 1u) << r.out;
  EXPECT_EQ(count(lines, "第3轮结束：同步完成。下一轮将在"), 1u) << r.out;
  EXPECT_EQ(count(lines, "，按回车结束程序"), 3u);

  const auto events = log();
  std::vector<std::string> rounds;
  for (const auto& e : events)
    if (e.find(R"("message":"round")") != std::string::npos) rounds.push_back(e.substr(0, e.find(",\"outcome\"")));
  EXPECT_EQ(rounds,
            (std::vector<std::string>{R"({"level":"info","round":1,"code":0)", R"({"level":"info","round":2,"code":7)",
                                      R"({"level":"info","round":3,"code":0)"}));
  EXPECT_NE(events.back().find(R"("code":0,)"), std::string::npos) << events.back();
  EXPECT_NE(events.back().find(R"("message":"exit")"), std::string::npos) << events.back();

  // Each round that had rows has a report of its own, in the day's folder; round 3 re-priced the
  // three items at the new coefficient.
  const auto files = reportFiles();
  ASSERT_EQ(files.size(), 2u) << "round 2 matched nothing, so it had no row";
  for (const auto& f : files) {
    const std::string day = f.parent_path().filename().string();  // YYYYMMDD
    EXPECT_TRUE(day.size() == 8 && std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << f;
  }
  EXPECT_EQ(outcomes(files[1]), (std::vector<std::string>(3, "成功 | 改价成功")));
}

TEST_F(Unattended, ARoundAMarketAnswered429WaitsTwiceThePeriodAndTheNextOneThePeriodAgain) {
  // Round 1's Buff page is answered 429; round 2 goes well.
  start(scenario(threeToList(), scripted(R"({"op":"onSale","call":1,"status":429,"retryAfter":"5","body":"busy"})")),
        "interval: 0\nratio: 1\nevery: 1s\n");
  RunOptions o = options({});
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  o.watch = [&](const std::string& out, Child& child) {
    if (count(splitLines(out), "轮结束：") < 2) return false;
    child.pressEnter();
    return true;
  };
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const auto lines = splitLines(r.out);
  EXPECT_EQ(count(lines,
                  "第1轮结束：Buff无法访问或回复无法读取，市场要求放慢请求（429），下一轮间隔延长为2秒（平时1秒）。"
                  "下一轮将在"),
            1u)
      << r.out;
  EXPECT_EQ(count(lines, "第2轮结束：同步完成。下一轮将在"), 1u) << r.out;

  std::vector<std::string> rounds;
  for (const auto& e : log())
    if (e.find(R"("message":"round")") != std::string::npos) rounds.push_back(e.substr(0, e.find(",\"time\"")));
  EXPECT_EQ(rounds, (std::vector<std::string>{
                        R"({"level":"info","round":1,"code":7,"outcome":"Buff无法访问或回复无法读取","waitSeconds":2,)"
                        R"("why":"市场要求放慢请求（429）")",
                        R"({"level":"info","round":2,"code":0,"outcome":"同步完成")"}));
}

// Three rounds with onlyChanged of a shop with 20 items on sale on Youpin and 2 to list. Round 1 sends
// everything; before round 2 two Buff prices move, and round 2 re-prices exactly those two, and the two
// items round 1 listed (their listing's commodity id is new to the program); before round 3 one listing
// is sold and listed again under a new commodity id, and another's record is made 25 hours old: round 3
// sends exactly those two. A run without the key afterwards re-prices all 22, as a plain run always has.
TEST_F(Unattended, OnlyChangedRoundsSendOnlyTheListingsWhosePriceOrListingChangedOrIsADayOld) {
  std::vector<Item> items;
  for (int i = 1; i <= 20; ++i) items.push_back({2000 + i, fmt::format("{}", 10 + i), 10, 8000 + i, "出售中"});
  items.push_back({2101, "50"});
  items.push_back({2102, "60"});
  Accounts a;
  // Round 3 reads the price memory only once the test has changed it (the walk waits for "edited").
  a.changes = R"({"walk":2,"assetid":"2003","price":"99.5"},{"walk":2,"assetid":"2007","price":"1.25"},)"
              R"({"walk":3,"assetid":"2011","commodityId":8911,"holdUntil":")" +
              (dir.path() / "edited").string() + R"("})";
  start(scenario(items, a), "interval: 0\nratio: 1\nevery: 1s\nonlyChanged: true\n");
  RunOptions o = options({});
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  int ended = 0;
  bool pressed = false;
  o.watch = [&](const std::string& out, Child& child) {
    const std::vector<std::string> lines = splitLines(out);
    // Enter as round 3 begins (its config line): the rounds end with it, however long it takes.
    if (!pressed && count(lines, "最大上架数量:") == 3) {
      child.pressEnter();
      pressed = true;
    }
    const int now = static_cast<int>(count(lines, "轮结束："));
    if (now > ended) {
      ended = now;
      if (ended == 2) {
        // Asset 2015's price was set 25 hours before the time recorded.
        std::string memory = dir.read("state/prices.json");
        const std::size_t entry = memory.find(R"({"asset":"2015",)");
        const std::size_t at = memory.find(R"("setAt":)", entry) + 8;
        const std::size_t end = memory.find('}', at);
        memory.replace(at, end - at, std::to_string(std::stoll(memory.substr(at, end - at)) - 25 * 3600));
        dir.write("state/prices.json", memory);
        dir.write("edited", "");
      }
    }
    return ended >= 3;
  };
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;

  // What each round sent: the commodity ids it re-priced and the assets it listed, in order.
  struct Sent {
    std::vector<std::string> repriced, listed;
  };
  auto numbers = [](const std::string& body, const std::string& key) {
    std::vector<std::string> out;
    for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
      const std::size_t from = at + key.size();
      out.push_back(body.substr(from, body.find_first_not_of("0123456789", from) - from));
    }
    return out;
  };
  auto sentByRound = [&] {
    std::vector<Sent> rounds;
    for (const RecordedRequest& req : market->requests()) {
      if (req.target.rfind("/api/market/sell_order/on_sale?", 0) == 0 &&
          req.target.find("page_num=1&") != std::string::npos)
        rounds.emplace_back();
      if (rounds.empty()) continue;
      for (const std::string& id : numbers(req.body, R"("id":)")) rounds.back().repriced.push_back(id);
      for (const std::string& id : numbers(req.body, R"("assetId":)")) rounds.back().listed.push_back(id);
    }
    return rounds;
  };
  std::vector<Sent> rounds = sentByRound();
  ASSERT_EQ(rounds.size(), 3u);
  std::vector<std::string> all;
  for (int i = 1; i <= 20; ++i) all.push_back(std::to_string(8000 + i));
  EXPECT_EQ(rounds[0].repriced, all);
  EXPECT_EQ(rounds[0].listed, (std::vector<std::string>{"2101", "2102"}));
  // The fake market numbers new listings from 900000001.
  EXPECT_EQ(rounds[1].repriced, (std::vector<std::string>{"8003", "8007", "900000001", "900000002"}));
  EXPECT_TRUE(rounds[1].listed.empty());
  EXPECT_EQ(rounds[2].repriced, (std::vector<std::string>{"8911", "8015"}));
  EXPECT_TRUE(rounds[2].listed.empty());

  // The console, the round events and the reports say the same counts.
  const auto lines = splitLines(r.out);
  for (const auto& [n, said] : {std::pair{0, 1u}, {18, 1u}, {20, 1u}})
    EXPECT_EQ(count(lines, fmt::format("悠悠有品上有{}件在售饰品的价格与本程序上次设置的相同，本次不重新改价", n)),
              said)
        << r.out;
  std::vector<std::string> events;
  for (const auto& e : log())
    if (e.find(R"("message":"round")") != std::string::npos) events.push_back(e.substr(0, e.find(",\"outcome\"")));
  EXPECT_EQ(events,
            (std::vector<std::string>{R"({"level":"info","round":1,"code":0)", R"({"level":"info","round":2,"code":0)",
                                      R"({"level":"info","round":3,"code":0)"}));
  std::vector<std::string> unchanged;
  for (const auto& e : log())
    if (e.find(R"("message":"round")") != std::string::npos && e.find(R"("unchanged":)") != std::string::npos)
      unchanged.push_back(e.substr(e.find(R"("unchanged":)")));
  EXPECT_EQ(unchanged.size(), 2u);
  if (unchanged.size() == 2) {
    EXPECT_EQ(unchanged[0].rfind(R"("unchanged":18,)", 0), 0u) << unchanged[0];
    EXPECT_EQ(unchanged[1].rfind(R"("unchanged":20,)", 0), 0u) << unchanged[1];
  }
  const auto files = reportFiles();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& [file, left, sent] : {std::tuple{files[1], 18, 4}, {files[2], 20, 2}}) {
    SCOPED_TRACE(file.string());
    const std::string report = dir.read(fs::relative(file, dir.path()).string());
    EXPECT_EQ(count(splitLines(report), ",不改价：价格未变,,未发送,"), static_cast<std::size_t>(left)) << report;
    EXPECT_EQ(count(splitLines(report), ",改价,1,成功,改价成功"), static_cast<std::size_t>(sent)) << report;
  }

  // Without the key: every listing is re-priced, and the console says nothing of unchanged prices.
  dir.write("config.txt", "interval: 0\nratio: 1\n");
  RunResult plain = runNoWait();
  EXPECT_EQ(plain.exitCode, 0) << plain.out;
  EXPECT_EQ(plain.out.find("相同，本次不重新改价"), std::string::npos) << plain.out;
  rounds = sentByRound();
  ASSERT_EQ(rounds.size(), 4u);
  EXPECT_EQ(rounds[3].repriced.size(), 22u);
}

// delistGone in rounds: round 1 re-prices 10 listings and lists 10 items; before round 2 three of them
// are sold on Buff (two re-priced, one listed, whose commodity id the program first sees in round 2's
// walk), and listing 2999 was never priced by the program: round 2 takes exactly the three off sale in
// one batch before any re-price and leaves 2999 alone; round 3 delists and lists nothing for them. A
// run without the key afterwards sends no delist.
TEST_F(Unattended, DelistGoneRoundsTakeOffSaleExactlyTheListingsSoldOnBuff) {
  std::vector<Item> items;
  for (int i = 1; i <= 10; ++i) items.push_back({2000 + i, fmt::format("{}", 10 + i), 10, 8000 + i, "出售中"});
  for (int i = 11; i <= 20; ++i) items.push_back({2000 + i, fmt::format("{}", 10 + i)});
  items.push_back({2999, "", 10, 8999, "出售中"});
  Accounts a;
  a.changes = R"({"walk":2,"assetid":"2003","sold":true},{"walk":2,"assetid":"2005","sold":true},)"
              R"({"walk":2,"assetid":"2015","sold":true})";
  start(scenario(items, a), "interval: 0\nratio: 1\nevery: 1s\ndelistGone: true\n");
  RunOptions o = options({});
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  o.watch = watchRounds(3, [](std::size_t) {});
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(roundOutcomes(r.out), (std::vector<std::string>(3, "同步完成"))) << r.out;

  // The writes of each round, in order: "delist <Ids>", "change", "sell".
  std::vector<std::vector<std::string>> rounds;
  for (const RecordedRequest& req : market->requests()) {
    if (req.target.rfind("/api/market/sell_order/on_sale?", 0) == 0 &&
        req.target.find("page_num=1&") != std::string::npos)
      rounds.emplace_back();
    if (rounds.empty()) continue;
    if (req.target == "/api/commodity/Commodity/OffShelf") rounds.back().push_back(req.method + " " + req.body);
    if (req.target == "/api/commodity/Commodity/PriceChangeWithLease") rounds.back().push_back("change");
    if (req.target == "/api/commodity/Inventory/SellInventoryWithLease") rounds.back().push_back("sell");
  }
  ASSERT_EQ(rounds.size(), 3u);
  EXPECT_EQ(rounds[0], (std::vector<std::string>{"change", "sell"}));
  // The fake market numbers new listings from 900000001: asset 2015 was the fifth listed.
  EXPECT_EQ(rounds[1],
            (std::vector<std::string>{
                R"(PUT {"Ids":"8003,8005,900000005","IsDeleteCommodityCache":1,"IsForceOffline":true})", "change"}));
  EXPECT_EQ(rounds[2], (std::vector<std::string>{"change"}));
  const std::string state = market->state();
  for (const char* asset : {R"("assetId":2003,)", R"("assetId":2005,)", R"("assetId":2015,)"}) {
    const std::size_t at = state.find(asset);
    ASSERT_NE(at, std::string::npos) << asset;
    EXPECT_NE(state.substr(at, state.find('}', at) - at).find(R"("commodityId":0,"status":0,)"), std::string::npos)
        << state;
  }
  EXPECT_NE(
      state.find(R"("assetId":2999,"classId":3099,"instanceId":0,"templateId":7999,"commodityId":8999,"status":10)"),
      std::string::npos)
      << state;

  // The console, the log and the reports say the same.
  const auto lines = splitLines(r.out);
  EXPECT_EQ(count(lines, "第1批3个饰品下架成功"), 1u) << r.out;
  EXPECT_EQ(count(lines, "从悠悠有品下架Buff上已不在售的饰品：成功3件，失败0件"), 1u) << r.out;
  EXPECT_EQ(count(lines, "从悠悠有品下架Buff上已不在售的饰品：成功0件，失败0件"), 2u) << r.out;
  std::vector<std::string> events;
  for (const auto& e : log())
    if (e.find(R"("message":"delist")") != std::string::npos)
      events.push_back(e.substr(0, e.find(",\"failedBatches\"")));
  EXPECT_EQ(events, (std::vector<std::string>{R"({"level":"info","delisted":0)", R"({"level":"info","delisted":3)",
                                              R"({"level":"info","delisted":0)"}));
  const auto files = reportFiles();
  ASSERT_EQ(files.size(), 3u);
  const std::vector<std::string> second = splitLines(dir.read(fs::relative(files[1], dir.path()).string()));
  EXPECT_EQ(count(second, ",下架,1,成功,成功"), 3u);
  for (const char* row : {"2003,", "2005,", "2015,"})
    EXPECT_EQ(std::count_if(second.begin(), second.end(),
                            [&](const std::string& l) {
                              return l.rfind(row, 0) == 0 && l.find(",下架,1,成功,") != std::string::npos;
                            }),
              1)
        << row;
  EXPECT_EQ(count(second, "2999,7999,8999,,,,不处理：悠悠有品在售，但Buff上已不在售,,未发送,"), 1u);

  // Without the key nothing is taken off sale, however much is gone from Buff.
  dir.write("config.txt", "interval: 0\nratio: 1\n");
  const std::size_t before = market->requests().size();
  RunResult plain = runNoWait();
  EXPECT_EQ(plain.exitCode, 0) << plain.out;
  EXPECT_EQ(plain.out.find("下架"), std::string::npos) << plain.out;
  const std::vector<RecordedRequest> after = market->requests();
  for (std::size_t i = before; i < after.size(); ++i) EXPECT_NE(after[i].target, "/api/commodity/Commodity/OffShelf");
}

// delistGone's problems end with code 3 and are told: a Buff list that reads empty while 20 listings
// are recorded (the valve: nothing sent, one message); a refused delist batch (the re-pricing goes on);
// a delist accepted that changed nothing ("下架未生效" and a delist again, then left alone and named
// once); and an interrupt while a delist batch is on its way (its rows "结果未知").
TEST_F(Unattended, DelistGoneProblemsEndWithCode3AndAreToldOnce) {
  TestServer robot;
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  const std::string config =
      "interval: 0\nratio: 1\ndelistGone: true\nnotify: " + robot.origin() + "/robot/send?access_token=t\n";
  std::vector<Item> items;
  for (int i = 1; i <= 20; ++i) items.push_back({2000 + i, fmt::format("{}", 10 + i), 10, 8000 + i, "出售中"});
  auto noWait = [&] {
    RunOptions o = trusting(options({"--no-wait"}), robot);
    o.stdinIsTerminal = false;
    return runProgram(exe, o);
  };
  auto delists = [&] {
    std::vector<std::string> out;
    for (const RecordedRequest& req : market->requests())
      if (req.target == "/api/commodity/Commodity/OffShelf")
        out.push_back(req.body.substr(8, req.body.find('"', 8) - 8));
    return out;
  };
  auto told = [&](const std::string& part) {
    std::size_t n = 0;
    for (const Request& req : robot.requests()) n += req.body.find(part) != std::string::npos ? 1 : 0;
    return n;
  };
  // The report of the latest run.
  auto latestReport = [&] {
    const auto files = reportFiles();
    return *std::max_element(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return fs::last_write_time(a) < fs::last_write_time(b);
    });
  };
  start(scenario(items), config);
  ASSERT_EQ(noWait().exitCode, 0);

  // Buff answers an empty shop: the valve.
  start(scenario(items, scripted(R"({"op":"onSale","json":{"code":"OK","data":{"items":[],"total_count":0}}})")),
        config);
  RunResult valve = noWait();
  EXPECT_EQ(valve.exitCode, 3) << valve.out;
  EXPECT_TRUE(delists().empty());
  EXPECT_NE(valve.out.find("本次不下架任何饰品"), std::string::npos) << valve.out;
  EXPECT_EQ(robot.requests().size(), 1u);
  EXPECT_EQ(told("一次要下架20件，太多"), 1u);
  EXPECT_EQ(count(outcomes(latestReport()), "未发送 | 不下架：一次要下架的太多"), 20u);

  // A refused delist batch: code 3, and the other listings are re-priced all the same.
  Accounts refused = scripted(R"({"op":"offShelf","json":{"Code":1,"Msg":"系统繁忙"}})");
  refused.changes = R"({"walk":1,"assetid":"2001","sold":true})";
  start(scenario(items, refused), config);
  RunResult failed = noWait();
  EXPECT_EQ(failed.exitCode, 3) << failed.out;
  EXPECT_EQ(delists(), (std::vector<std::string>{"8001"}));
  EXPECT_NE(failed.out.find("第1批1个饰品下架失败:系统繁忙"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("第1批19个饰品改价成功"), std::string::npos) << failed.out;

  // Accepted and still on sale: delisted again twice, then left alone and named once, in rounds.
  Accounts stuck;
  stuck.changes = R"({"walk":1,"assetid":"2001","sold":true})";
  stuck.stuck = "2001";
  start(scenario(items, stuck), config + "every: 1s\n");
  const std::size_t before = robot.requests().size();
  RunOptions o = trusting(options({}), robot);
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  o.watch = watchRounds(5, [](std::size_t) {});
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(delists(), (std::vector<std::string>(3, "8001")));
  EXPECT_EQ(roundOutcomes(r.out), (std::vector<std::string>{"同步完成", "已完成", "已完成", "已完成", "同步完成"}))
      << r.out;
  EXPECT_EQ(told("多次下架未生效、不再下架"), 1u);
  EXPECT_EQ(told("下架未生效、已再次下架：1件"), 1u) << "a problem that lasts is told once";
  EXPECT_EQ(robot.requests().size() - before, 3u);

  // Without the key a listing gone from Buff stays on sale, and the seller hears of it once.
  Accounts gone;
  gone.changes = R"({"walk":1,"assetid":"2003","sold":true})";
  start(scenario(items, gone),
        "interval: 0\nratio: 1\nevery: 1s\nnotify: " + robot.origin() + "/robot/send?access_token=t\n");
  const std::size_t beforeGone = robot.requests().size();
  RunOptions plain = trusting(options({}), robot);
  plain.answerPrompt = false;
  plain.watch = watchRounds(3, [](std::size_t) {});
  EXPECT_EQ(runProgram(exe, plain).exitCode, 0);
  EXPECT_EQ(robot.requests().size() - beforeGone, 1u);
  EXPECT_EQ(told("Buff上新近不在售（可能已在Buff卖出，小心重复出售）：1件"), 1u);
  EXPECT_TRUE(delists().empty());

  // An interrupt while the delist batch waits for its reply.
  if (underWine()) return;
  Accounts slow = scripted(R"({"op":"offShelf","delayMs":3000})");
  slow.changes = R"({"walk":1,"assetid":"2002","sold":true})";
  start(scenario(items, slow), config);
  RunOptions interrupted = options({});
  interrupted.watch = [&](const std::string& out, Child& child) {
    if (out.find("开始获取悠悠有品第1页数据") == std::string::npos) return false;
    // Until the delist batch has arrived at the market, then SIGINT.
    for (int n = 0; n < 200 && delists().empty(); ++n) ::usleep(10'000);
    child.signal(SIGINT);
    return true;
  };
  RunResult i = runProgram(exe, interrupted);
  EXPECT_EQ(i.exitCode, 128 + SIGINT) << i.out;
  EXPECT_EQ(
      count(outcomes(latestReport()), "结果未知 | 运行被中断（SIGINT）：这一批已发送，没有等到回复，请到悠悠有品核对"),
      1u);
}

TEST_F(Unattended, OneRunPerFolderAndAKilledRunLeavesNoLock) {
  start(scenario(threeToList()));
  // The first run stops at the prompt (Youpin's export is missing) and holds the folder meanwhile.
  fs::remove(dir.path() / "youpin.txt");
  std::optional<RunResult> second;
  RunOptions first = options({});
  first.answerPrompt = false;
  first.watch = [&](const std::string& out, Child& child) {
    if (out.find(kPrompt) == std::string::npos) return false;
    second = runNoWait();
    child.pressEnter();
    return true;
  };
  RunResult r1 = runProgram(exe, first);
  EXPECT_EQ(r1.exitCode, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exitCode, 8) << second->out;
  EXPECT_NE(second->out.find("正在这个文件夹里运行，本次不运行"), std::string::npos) << second->out;
  EXPECT_NE(second->out.find("进程号 "), std::string::npos) << "names the process that holds the folder";
  EXPECT_EQ(market->requests().size(), 1u) << "the second run sent nothing";

  // A run killed while it holds the folder leaves nothing behind that stops the next one.
  RunOptions killed = options({});
  killed.answerPrompt = false;
  killed.watch = [](const std::string& out, Child& child) {
    if (out.find(kPrompt) == std::string::npos) return false;
    child.signal(SIGKILL);
    return true;
  };
  runProgram(exe, killed);
  writeSessionExports(dir);
  EXPECT_EQ(runNoWait().exitCode, 0);
}

TEST_F(Unattended, ALockThatCannotBeTakenStopsTheRunLikeABusyFolder) {
  start(scenario(threeToList()));
  const fs::path lock = dir.path() / "shopmirror.lock", target = dir.path() / "elsewhere.txt";
  struct Case {
    const char* name;
    bool attended;
    std::function<void()> place;  // puts the thing at shopmirror.lock
    bool link;                    // a symbolic link: Wine follows one made on Linux, so not tried there
  } cases[] = {
      {"a folder of that name", false, [&] { fs::create_directory(lock); }, false},
      {"a folder of that name, attended", true, [&] { fs::create_directory(lock); }, false},
      // A link is never followed: before, the file it led to was cut down to the process id.
      {"a link to another file", false, [&] { fs::create_symlink(target, lock); }, true},
      {"a link to nowhere", false,
       [&] {
         fs::remove(target);
         fs::create_symlink(target, lock);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link && underWine()) continue;
    fs::remove(dir.path() / programLogName());
    dir.write("elsewhere.txt", "the seller's own file");
    c.place();
    RunResult r;
    if (c.attended) {
      RunOptions o = options({});
      r = runProgram(exe, o);
      EXPECT_TRUE(r.prompted()) << r.out;
      EXPECT_EQ(r.exitCode, 0);
    } else {
      r = runNoWait();
      EXPECT_EQ(r.exitCode, 8) << r.out;
      EXPECT_FALSE(r.prompted()) << r.out;
    }
    EXPECT_NE(r.out.find("无法锁定本文件夹（shopmirror.lock："), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("），本次不运行，以免两个程序同时改价和上架"), std::string::npos) << r.out;
    EXPECT_EQ(market->requests().size(), 0u) << "stopped before any request";
    const auto lines = log();
    EXPECT_EQ(count(lines, R"("message":"lock error")"), 1u);
    EXPECT_EQ(count(lines, R"("error":")"), 1u) << "the lock error names its cause";
    if (!c.attended) {
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find(R"("code":8,)"), std::string::npos) << lines.back();
    }
    // What was in the way is as it was.
    EXPECT_EQ(fs::symlink_status(lock).type(), c.link ? fs::file_type::symlink : fs::file_type::directory);
    if (std::string(c.name) == "a link to nowhere") {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(readLines(target), std::vector<std::string>{"the seller's own file"});
    }
    fs::remove(lock);
  }
}

TEST_F(Unattended, AnInterruptWritesThePendingRowsAndTheBatchOnItsWay) {
  if (underWine()) GTEST_SKIP() << "a signal to Wine is no console-control event";
  // Three batches of listings; the second is answered late, and the run is interrupted while it
  // waits for that answer.
  std::vector<Item> items;
  for (int i = 0; i < 150; ++i) items.push_back({8000 + i, "5"});
  start(scenario(items, scripted(R"({"op":"sell","call":2,"delayMs":3000})")));
  RunOptions o = options({});
  o.watch = [&](const std::string& out, Child& child) {
    if (out.find("第1页协议版上架成功的总数:50") == std::string::npos) return false;
    // Until the second batch has arrived at the market, then SIGINT.
    auto sells = [&] {
      const auto all = market->requests();
      return std::count_if(all.begin(), all.end(), [](const RecordedRequest& q) { return q.method == "POST"; });
    };
    for (int i = 0; i < 200 && sells() < 2; ++i) ::usleep(10'000);
    child.signal(SIGINT);
    return true;
  };
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.out;
  const auto files = reportFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto rows = outcomes(files[0]);
  ASSERT_EQ(rows.size(), 150u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "成功 | 成功"), 50);
  EXPECT_EQ(std::count(rows.begin(), rows.end(),
                       "结果未知 | 运行被中断（SIGINT）：这一批已发送，没有等到回复，请到悠悠有品核对"),
            50);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "未发送 | 运行被中断（SIGINT），未发送"), 50);
  const auto events = log();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("reason":"SIGINT")"), std::string::npos) << events.back();
  EXPECT_NE(events.back().find(R"("message":"interrupted")"), std::string::npos) << events.back();
}

TEST_F(Unattended, NotificationsGoOutOnProblemsOrAfterEveryRoundAndHoldNoSecret) {
  // A DingTalk robot on 127.0.0.1, trusted beside the market through one bundle.
  TestServer robot;
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  const std::string target = robot.origin() + "/robot/send?access_token=tok5ecret";
  auto withRobot = [&](RunOptions o) { return trusting(std::move(o), robot); };
  auto messages = [&] { return robot.requests().size(); };

  // notifyOn: problems (the default): nothing after a good run, one message after a refused batch.
  start(scenario(threeToList()), "interval: 0\nratio: 1\nnotify: " + target + "\n");
  RunOptions quiet = withRobot(options({"--no-wait"}));
  quiet.stdinIsTerminal = false;
  EXPECT_EQ(runProgram(exe, quiet).exitCode, 0);
  EXPECT_EQ(messages(), 0u);
  start(scenario(threeToList(), scripted(R"({"op":"sell","json":{"Code":1,"Msg":"系统繁忙"}})")),
        "interval: 0\nratio: 1\nnotify: " + target + "\n");
  RunOptions failing = withRobot(options({"--no-wait"}));
  failing.stdinIsTerminal = false;
  RunResult failed = runProgram(exe, failing);
  EXPECT_EQ(failed.exitCode, 3);
  ASSERT_EQ(messages(), 1u);
  EXPECT_NE(robot.requests()[0].body.find("悠悠有品拒绝了一批改价或上架"), std::string::npos)
      << robot.requests()[0].body;

  // notifyOn: always: one message after each of three rounds.
  start(scenario(threeToList()), "interval: 0\nratio: 1\nevery: 1s\nnotifyOn: always\nnotify: " + target + "\n");
  RunOptions rounds = withRobot(options({}));
  rounds.answerPrompt = false;
  rounds.watch = [&](const std::string& out, Child& child) {
    if (count(splitLines(out), "轮结束：") < 3) return false;
    child.pressEnter();
    return true;
  };
  RunResult r = runProgram(exe, rounds);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(messages(), 4u);

  // notifyOn: problems and the price guard: every round holds item 1001 (last set at 100, now 10) and
  // ends well; the round that begins to hold it sends a message naming it, the rounds after it do not.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  start(scenario({{1001, "10", 0, 0, "", "M4A4 咆哮"}, {1002, "20"}}),
        "interval: 0\nratio: 1\nevery: 1s\nmaxDrop: 30\nnotify: " + target + "\n");
  dir.write("state/prices.json",
            fmt::format(R"({{"version":1,"prices":[{{"asset":"1001","price":100,"seen":"{}"}}]}})", today));
  fs::remove(dir.path() / programLogName());
  RunOptions guarded = withRobot(options({}));
  guarded.answerPrompt = false;
  guarded.watch = rounds.watch;
  RunResult held = runProgram(exe, guarded);
  EXPECT_EQ(held.exitCode, 0) << held.out;
  ASSERT_EQ(messages(), 5u);
  const std::string heldMessage = robot.requests()[4].body;
  EXPECT_NE(heldMessage.find(
                R"(价格保护新拦下1件（上次设置的价格→新价格）：\nM4A4 咆哮（资产ID:1001）：100元→10元，低90%\n)"),
            std::string::npos)
      << heldMessage;
  EXPECT_EQ(count(splitLines(held.out), "轮结束：同步完成，价格保护拦下1件。下一轮将在"), 3u) << held.out;
  EXPECT_EQ(count(log(), R"("outcome":"同步完成","held":1,"time":)"), 3u);
  EXPECT_NE(dir.read("state/prices.json")
                .find(fmt::format(R"({{"asset":"1001","price":100,"seen":"{}","held":true}})", today)),
            std::string::npos)
      << dir.read("state/prices.json");

  // The address is a secret: never on the console, in the log or in a report.
  for (const std::string& out : {failed.out, r.out, held.out}) EXPECT_EQ(out.find("5ecret"), std::string::npos) << out;
  for (const std::string& line : log()) EXPECT_EQ(line.find("5ecret"), std::string::npos) << line;
  for (const fs::path& f : reportFiles())
    EXPECT_EQ(dir.read(fs::relative(f, dir.path()).string()).find("5ecret"), std::string::npos);
}

TEST_F(Unattended, AProblemThatLastsIsToldOnceAndTheCleanRoundAfterItSaysItIsOver) {
  TestServer robot;
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  start(scenario(threeToList()),
        "interval: 0\nratio: 1\nevery: 1s\nnotify: " + robot.origin() + "/robot/send?access_token=t\n");
  // Round 1 goes well; the Youpin export is gone for rounds 2 and 3 and back for round 4.
  const std::string youpin = dir.read("youpin.txt");
  RunOptions o = trusting(options({}), robot);
  o.answerPrompt = false;
  o.watch = watchRounds(4, [&](std::size_t ended) {
    if (ended == 1) fs::remove(dir.path() / "youpin.txt");
    if (ended == 3) dir.write("youpin.txt", youpin);
  });
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(roundOutcomes(r.out),
            (std::vector<std::string>{"同步完成", "需要重新登录悠悠有品", "需要重新登录悠悠有品", "同步完成"}))
      << r.out;

  // One message when the problem began, none for the round that met it again, one when it was over.
  const auto messages = robot.requests();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].body.find("shopmirror：需要重新登录悠悠有品"), std::string::npos) << messages[0].body;
  EXPECT_NE(messages[1].body.find("shopmirror：同步完成\\n已恢复：需要重新登录悠悠有品，持续了"), std::string::npos)
      << messages[1].body;
  EXPECT_EQ(count(log(), R"("message":"notify same problem")"), 1u);
}

TEST_F(Unattended, ARoundWithABrokenConfigIsToldWhereTheLastGoodOneSaidAndTheRoundsGoOn) {
  TestServer robot;
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  const std::string good =
      "interval: 0\nratio: 1\nevery: 2s\nnotifyOn: always\nnotify: " + robot.origin() + "/robot/send?access_token=t\n";

  // The first round has nothing good to keep: a config.txt that cannot be used stops the program.
  start(scenario(threeToList()), "interval: 0\nratio: 0\nevery: 1s\nnotify: " + robot.origin() + "/robot/send\n");
  RunOptions first = trusting(options({"--no-wait"}), robot);
  first.stdinIsTerminal = false;
  first.safetyLimit = std::chrono::seconds(60);
  RunResult stopped = runProgram(exe, first);
  EXPECT_EQ(stopped.exitCode, 4) << stopped.out;
  EXPECT_EQ(stopped.out.find("轮结束："), std::string::npos) << stopped.out;
  ASSERT_EQ(robot.requests().size(), 1u) << "the stop itself is told, as in a single run";

  // What the seller saves after each round: a file that is no YAML, the fix, a value that cannot be
  // used (and no notify at all), the fix again.
  const std::vector<std::string> saved = {"interval: 0\nratio: [\n", good, "interval: 0\nratio: 0\nevery: 2s\n", good};
  start(scenario(threeToList()), good);
  RunOptions o = trusting(options({}), robot);
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  o.watch = watchRounds(saved.size() + 1, [&](std::size_t ended) { dir.write("config.txt", saved[ended - 1]); });
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(roundOutcomes(r.out),
            (std::vector<std::string>{"同步完成", "配置文件缺失或有误", "同步完成", "配置文件缺失或有误", "同步完成"}))
      << r.out;

  // Every round was told, the broken ones to the targets of the last good file.
  const auto messages = robot.requests();
  ASSERT_EQ(messages.size(), 6u);
  for (std::size_t round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    const bool broken = round == 2 || round == 4;
    EXPECT_NE(messages[round].body.find(broken ? "配置文件缺失或有误" : "同步完成"), std::string::npos)
        << messages[round].body;
  }
}

TEST_F(Unattended, ANoWaitRunFilesItsReportByDayAndRemovesOnlyTheOldReportsItMade) {
  start(scenario(threeToList()), "interval: 0\nratio: 1\nkeepReportsDays: 30\n");
  // Old day folders of the program's, one with a seller's file beside its report, and names the
  // program never makes.
  dir.write("reports/20000101/20000101-120000.csv", "old");
  dir.write("reports/20000101/20000101-120000-2.csv", "old");
  dir.write("reports/20000102/20000102-120000.csv", "old");
  dir.write("reports/20000102/备注.txt", "the seller's");
  dir.write("reports/20000103-120000.csv", "an attended run's");
  dir.write("reports/backup/20000101-120000.csv", "the seller's copy");

  RunResult r = runNoWait();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("已删除3个超过30天的旧运行报告（keepReportsDays）"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "reports/20000101"));
  EXPECT_FALSE(dir.exists("reports/20000102/20000102-120000.csv"));
  EXPECT_EQ(dir.read("reports/20000102/备注.txt"), "the seller's");
  EXPECT_EQ(dir.read("reports/20000103-120000.csv"), "an attended run's");
  EXPECT_EQ(dir.read("reports/backup/20000101-120000.csv"), "the seller's copy");

  // This run's report is in the folder of its day, named after its day too.
  std::vector<fs::path> made;
  for (const fs::path& f : reportFiles())
    if (f.filename().string().rfind("2000", 0) != 0 && f.filename() != "备注.txt") made.push_back(f);
  ASSERT_EQ(made.size(), 1u);
  const std::string day = made[0].parent_path().filename().string();
  EXPECT_EQ(made[0].parent_path().parent_path(), dir.path() / "reports");
  EXPECT_TRUE(day.size() == 8 && std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; }))
      << made[0];
  EXPECT_EQ(made[0].filename().string().rfind(day + "-", 0), 0u) << made[0];
  EXPECT_EQ(outcomes(made[0]), (std::vector<std::string>(3, "成功 | 成功")));
}

}  // namespace

// The seller's console with `verbose: true`, end to end: each case runs the same shop twice, with the
// key and without it. With it, the lines the case adds follow the line they explain; without it, none
// of them shows. And the report, in every run: a row for each Buff order the Youpin inventory lacks,
// and the last column, the price this program last set, read back by Python's csv module.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "test_paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class VerboseRun : public ::testing::Test {
 protected:
  ScratchDir dir{"verbose"};
  fs::path exe = dir.copyBinary(shopmirrorBinary());
  std::optional<FakeMarketProcess> market;

  // A fresh market with the shop; the reports of earlier runs go (the price memory stays).
  void start(const std::string& scenarioJson, const std::string& config) {
    fs::remove_all(dir.path() / "reports");
    market.emplace(fakeMarketBinary(), dir.tmpDir() / "market", scenarioJson);
    dir.write("config.txt", config);
    writeSessionExports(dir);
  }

  RunOptions options() const {
    RunOptions o;
    o.env = market->env();
    o.env["TMPDIR"] = dir.tmpDir().string();
    o.env["SHOPMIRROR_MIN_EVERY_SECONDS"] = "1";
    return o;
  }

  // Every report file, under reports/ and its day folders, as the program names it ("reports/...").
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    if (fs::is_directory(dir.path() / "reports"))
      for (const auto& e : fs::recursive_directory_iterator(dir.path() / "reports"))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir.path()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The report's path as the console names it: with forward slashes on Linux and under Wine alike.
// The report's path as the console shows it: with backslashes on Windows.
std::string withPaths(std::string line, std::string report) {
  if (underWine()) std::replace(report.begin(), report.end(), '/', '\\');
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{report}", report},
                                    std::pair<std::string, std::string>{"{log}", programLogName()}})
    if (const std::size_t at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), value);
  return line;
}

// Ends the run with SIGINT once the second listing batch has reached the market (its answer is held).
std::function<bool(const std::string&, Child&)> interruptSecondBatch(const FakeMarketProcess& market) {
  return [&market](const std::string& out, Child& child) {
    if (out.find("第1页协议版上架成功的总数:50") == std::string::npos) return false;
    auto sells = [&] {
      const auto all = market.requests();
      return std::count_if(all.begin(), all.end(), [](const RecordedRequest& q) { return q.method == "POST"; });
    };
    // The second batch's answer never comes, so the signal finds it on its way however slow the
    // machine; the minute only bounds a run that never sends it (and then fails the case).
    for (int i = 0; i < 6000 && sells() < 2; ++i) ::usleep(10'000);
    child.signal(SIGINT);
    return true;
  };
}

std::vector<Item> toList(int count, long long first) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back({first + i, "5"});
  return items;
}

}  // namespace

TEST_F(VerboseRun, EachCaseSaysWhatHappenedToWhatAndWhatToDoOnlyWithTheKey) {
  struct Case {
    std::string name;
    std::vector<Item> shop;
    std::string overrides;  // scripted replies
    std::string config;     // besides interval and ratio
    std::string after;      // (part of) the line the added lines follow
    std::vector<std::string> added;
    enum { Once, Interrupted, TwoRounds } how = Once;
  } cases[] = {
      {"page totals", toList(150, 9000), "", "", "开始获取buff第1页数据", {"开始获取buff第2页数据（共2页）"}},
      {"inventory page totals",
       toList(150, 9000),
       "",
       "",
       "开始获取悠悠有品第1页数据",
       {"开始获取悠悠有品第2页数据（共2页）"}},
      {"a status item named",
       {{7001, "10"}, {7003, "30", 3, 0, "冷却中", "AK-47 | 红线 (久经沙场)"}},
       "",
       "",
       "status:3 statusInfo:冷却中",
       {"这件饰品：“AK-47 | 红线 (久经沙场)”（资产ID:7003），现在不能上架也不能改价，本次不处理"}},
      {"the quota's way through",
       toList(3, 7001),
       "",
       "maxCount: 3\n",
       "已超过设置的最大上架或改价数量:3",
       {"本次计入数量上限的饰品有3个，maxCount是3；要让它们全部上架和改价，请把maxCount设为4或更大"}},
      {"the breakdown",
       {
           {7001, "20", 10, 9701, "出售中"},  // re-priced
           {7002, "10"},                      // listed
           {7003, "30", 3, 0, "冷却中"},      // held by its status
           {7004, "4"},                       // below minPrice
           {7005, "", 10, 9705, "出售中"},    // on sale on Youpin, gone from Buff
           {7006, "15", -1},                  // on Buff, not in the Youpin inventory
       },
       "",
       "minPrice: 5\n",
       "上一共有5个饰品,价值79.00元，对应悠悠有品上架和改价成功的饰品总数量:2，折合人民币60.00元",
       {"本次运行明细：", "  Buff在售：5个，价值79.00元", "  在悠悠有品库存里匹配到：4个",
        "  改价成功：1个，新价格合计20.00元", "  上架成功：1个，新价格合计10.00元", "  匹配到但没有处理：2个",
        "    状态不能上架也不能改价（如冷却中）：1个", "    新价格低于最低价格（minPrice）：1个",
        "  悠悠有品在售、Buff上已不在售：1个（程序没有处理）", "  Buff在售、悠悠有品库存里没有：1个",
        "  上面一行的“折合人民币60.00元”是计入数量上限的饰品按新价格的合计，其中也有没有处理的", "  运行报告：{report}",
        "  日志：{log}"}},
      {"Ctrl+C while a batch waits for its answer",
       toList(150, 8000),
       R"({"op":"sell","call":2,"hang":true})",
       "",
       "第1页协议版上架成功的总数:50",
       {"运行被中断（SIGINT）：第2批上架（50个饰品）已经发出，没有等到回复，请到悠悠有品核对这一批；运行报告：{"
        "report}"},
       Case::Interrupted},
      {"rounds: each round's breakdown",
       toList(2, 7101),
       "",
       "every: 1s\n",
       "上一共有2个饰品,价值10.00元",
       {"本次运行明细：", "  Buff在售：2个，价值10.00元"},
       Case::TwoRounds},
  };
  for (const Case& c : cases) {
    for (const bool verbose : {true, false}) {
      SCOPED_TRACE(c.name + (verbose ? ", verbose" : ", plain"));
      if (c.how == Case::Interrupted && underWine()) continue;  // a signal to Wine is no console-control event
      fs::remove_all(dir.path() / "state");
      Accounts accounts;
      accounts.overrides = c.overrides;
      start(scenario(c.shop, accounts),
            "interval: 0\nratio: 1\n" + c.config + (verbose ? "verbose: true\n" : std::string()));
      RunOptions o = options();
      if (c.how == Case::Interrupted) o.watch = interruptSecondBatch(*market);
      if (c.how == Case::TwoRounds) o.watch = watchRounds(2, [](std::size_t) {});
      const RunResult r = runProgram(exe, o);
      EXPECT_FALSE(r.killed) << r.out;
      EXPECT_EQ(r.exitCode, c.how == Case::Interrupted ? 128 + SIGINT : 0) << r.out << r.err;
      const std::vector<std::string> lines = splitLines(r.out);
      const std::vector<std::string> files = reports();
      ASSERT_FALSE(files.empty()) << r.out;
      std::size_t shown = 0;  // the places the line the case explains shows
      for (auto at = lines.begin(); at != lines.end(); ++at) {
        if (at->find(c.after) == std::string::npos) continue;
        ++shown;
        const std::string& report = files[std::min(shown, files.size()) - 1];
        for (std::size_t i = 0; i < c.added.size(); ++i) {
          if (!verbose) break;
          const auto next = at + 1 + static_cast<std::ptrdiff_t>(i);
          ASSERT_NE(next, lines.end()) << r.out;
          EXPECT_EQ(*next, withPaths(c.added[i], report)) << r.out;
        }
      }
      // Enter is read between two rounds: on a slow machine a third round may have begun before it.
      if (c.how == Case::TwoRounds)
        EXPECT_GE(shown, 2u) << r.out;
      else
        EXPECT_EQ(shown, 1u) << r.out;
      if (!verbose)
        for (const std::string& line : c.added) {
          const std::string plain = withPaths(line, files.front()).substr(0, withPaths(line, files.front()).find('{'));
          EXPECT_EQ(std::count(lines.begin(), lines.end(), plain), 0) << plain << "\n" << r.out;
        }
    }
  }
}

TEST_F(VerboseRun, TheReportNamesTheOrdersTheInventoryLacksAndThePriceLastSet) {
  // Two runs with the price guard, so that the second knows the prices the first set. No verbose:
  // the report's rows and column are there in every run. The rows of orders the inventory lacks are
  // held, like those of items gone from Buff, and go into the file with the first rows of a match.
  const std::vector<Item> shop = {
      {7201, "20", 10, 9201, "出售中", "M4A4 咆哮"},  // re-priced by both runs
      {7202, "15", -1},                               // on Buff only
      {7203, "8"},                                    // listed by the first run
  };
  start(scenario(shop), "interval: 0\nratio: 1\nmaxDrop: 50\n");
  RunResult first = runProgram(exe, options());
  ASSERT_EQ(first.exitCode, 0) << first.out;
  ASSERT_EQ(reports().size(), 1u);
  const std::string kHeader =
      "资产ID | 模板ID | 商品ID | 名称 | Buff价格 | 新价格 | 操作 | 批次 | 结果 | 消息 | 上次设置的价格";
  EXPECT_EQ(csvRows(dir, dir.path() / reports()[0]),
            (std::vector<std::string>{
                kHeader,
                "7202 | 0 | 0 |  | 15 |  | Buff在售，悠悠有品库存里没有 |  | 未发送 |  | ",
                "7201 | 12201 | 9201 | M4A4 咆哮 | 20 | 20 | 改价 | 1 | 成功 | 改价成功 | ",
                "7203 | 12203 | 0 |  | 8 | 8 | 上架 | 1 | 成功 | 成功 | ",
            }));

  // The second run, against the shop as the first left it, with a new Buff price.
  std::string next = market->state();
  const std::string was = R"("assetid":"7201","classid":"7301","instanceid":"0","contextid":"2","price":"20")";
  ASSERT_NE(next.find(was), std::string::npos) << next;
  next.replace(next.find(was), was.size(),
               R"("assetid":"7201","classid":"7301","instanceid":"0","contextid":"2","price":"18")");
  start(next, "interval: 0\nratio: 1\nmaxDrop: 50\n");
  RunResult second = runProgram(exe, options());
  ASSERT_EQ(second.exitCode, 0) << second.out;
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(csvRows(dir, dir.path() / reports()[0]),
            (std::vector<std::string>{
                kHeader,
                "7202 | 0 | 0 |  | 15 |  | Buff在售，悠悠有品库存里没有 |  | 未发送 |  | ",
                "7201 | 12201 | 9201 | M4A4 咆哮 | 18 | 18 | 改价 | 1 | 成功 | 改价成功 | 20",
                "7203 | 12203 | 900000001 |  | 8 | 8 | 改价 | 1 | 成功 | 改价成功 | 8",
            }));
}

// Youpin's retries wait as the program always has (5 to 15 seconds: real time here, as the binary
// has no seam for it), so one verbose run shows them all: the first attempt answered 500, none of the
// others was answered. Each wait is told before it starts, and the stop that follows blames the network,
// not the session.
TEST_F(VerboseRun, EachYoupinRetryIsToldBeforeItsWaitAndNoReplyIsTheNetworksFault) {
  Accounts accounts;
  accounts.overrides = R"({"op":"uuUser","call":1,"status":500,"body":"busy"},)"
                       R"({"op":"uuUser","drop":true})";
  start(scenario(toList(2, 7301), accounts), "interval: 0\nratio: 1\nverbose: true\n");
  const RunResult r = runProgram(exe, options());
  EXPECT_FALSE(r.killed) << r.out;
  const std::vector<std::string> lines = splitLines(r.out);
  std::vector<std::string> told;
  for (const std::string& line : lines)
    if (line.starts_with("悠悠有品请求失败（")) told.push_back(line);
  ASSERT_EQ(told.size(), 3u) << r.out;
  const struct {
    std::string_view failed;
    int repetition;
  } expected[] = {{"HTTP 500", 1}, {"没有收到回复", 2}, {"没有收到回复", 3}};
  for (std::size_t i = 0; i < told.size(); ++i) {
    const std::string head = fmt::format("悠悠有品请求失败（{}），", expected[i].failed);
    const std::string tail = fmt::format("秒后重试，第{}次，最多3次", expected[i].repetition);
    EXPECT_TRUE(told[i].starts_with(head) && told[i].ends_with(tail)) << told[i];
    // The wait in between is a number of seconds within the policy's 5 to 15.
    const double wait = std::stod(told[i].substr(head.size(), told[i].size() - head.size() - tail.size()));
    EXPECT_GE(wait, 5) << told[i];
    EXPECT_LE(wait, 15) << told[i];
  }
  const auto network =
      std::find(lines.begin(), lines.end(),
                "悠悠有品没有任何回应：这是网络问题，不是会话过期，不用重新导出cookies。请检查这台电脑能否上网；"
                "用代理时，检查 config.txt 里的代理(proxy)或系统的代理设置");
  EXPECT_NE(network, lines.end()) << r.out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "关联的悠悠有品账号信息 昵称: 卖家 手机号: 138****0000"), 0)
      << r.out;
}

// The run driver's own pieces: the summary line, the rounds' slowdown, the run's sessions and the
// SteamID cross-check it runs; the stop (attended, a line or the end of input ends the wait at once
// and the process with code 0, and with no input the time-out ends it, saying so; unattended, it
// prompts for nothing and goes back to the driver with its outcome); and the fault reporters (an
// unhandled fault ends the process with exit code 2 and a report on the current standard error).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "driver/run.h"
#include "driver/run_driver.h"
#include "https_server.h"
#include "run/stop.h"
#include "stage_harness.h"
#include "stages/steam_id.h"

using testsupport::StageTest;

class DriverTest : public StageTest {};

TEST_F(DriverTest, SummaryWithNothingOnSale) {
  deployment.buffOrigin = "https://buff.example:8443";
  freshRun();
  EXPECT_EQ(summaryLine(current().tally, originHost(current().deployment.buffOrigin)),
            "buff.example:8443上一共有0个饰品,价值0.00元，对应悠悠有品上架和改价成功的饰品总数量:0，折合人民币0.00元");
}

TEST_F(DriverTest, SummaryPairsSuccessCountWithMatchedValue) {
  deployment.buffOrigin = "https://buff.example";
  freshRun();
  Tally& s = current().tally;
  s.buffOnSaleCount = 3;
  s.buffOnSaleTotal = 10.004 + 12;
  s.successCount = 2;
  s.matchedValue = 98.125;
  EXPECT_EQ(summaryLine(s, originHost(current().deployment.buffOrigin)),
            "buff.example上一共有3个饰品,价值22.00元，对应悠悠有品上架和改价成功的饰品总数量:2，折合人民币98.12元");
}

// The run makes each session once, for its own market, with the pause it is given.
TEST_F(DriverTest, EachSessionIsMadeForItsMarketWithTheRunsPause) {
  deployment.buffOrigin = "https://buff.example:8443";
  deployment.uuApiOrigin = "https://api.youpin.example";
  freshRun();
  EXPECT_EQ(current().buffClient.origin(), "https://buff.example:8443");
  EXPECT_EQ(current().uuClient.origin(), "https://api.youpin.example");
  current().buffClient.pause(std::chrono::seconds(2));
  current().uuClient.pause(std::chrono::seconds(3));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2), std::chrono::seconds(3)}));
}

TEST_F(DriverTest, SteamIdsCompareByteForByte) {
  struct Case {
    std::string buff, uu;
    bool same;
  } cases[] = {
      {"76561198000000001", "76561198000000001", true},
      {"76561198000000001", "76561198000000001 ", false},
      {"76561198000000001", "076561198000000001", false},
  };
  for (const auto& c : cases) {
    freshRun();
    EXPECT_EQ(run([&] { checkSteamID(c.buff, c.uu); }), c.same) << c.uu;
  }
  auto lines = outLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "buff与悠悠有品 SteamID:76561198000000001两者一致");
  EXPECT_EQ(lines[1],
            "buff与悠悠有品 SteamID两者不一致 buff SteamID:76561198000000001 悠悠有品SteamID:76561198000000001 ");
  EXPECT_EQ(lines[2], testsupport::kPrompt);
}

TEST(RoundSlowDown, A429DoublesTheWaitUpToFourPeriodsAndARoundWithoutOneEndsIt) {
  // The rounds in order, each answered 429 or not, and the periods the wait after it takes.
  const bool got429[] = {true, true, true, true, false, false, true, false};
  const std::int64_t expected[] = {2, 4, kMaxRoundSlowDown, kMaxRoundSlowDown, 1, 1, 2, 1};
  std::int64_t periods = 1;
  for (std::size_t round = 0; round < std::size(got429); ++round) {
    periods = nextRoundPeriods(periods, got429[round]);
    EXPECT_EQ(periods, expected[round]) << "after round " << round + 1;
  }
  EXPECT_EQ(kMaxRoundSlowDown, 4);
}

namespace {

// Output goes to standard error so that the death-test matcher can see it.
void stdoutToStderr() { ::dup2(2, 1); }

TEST(WaitExitDeathTest, ALineOrTheEndOfInputEndsAtOnceTheTimeOutSaysSo) {
  struct Case {
    const char* name;
    const char* typed;  // written to standard input before the stop
    bool closeInput;    // the end of input
    int timeoutMs;
    const char* printed;  // everything on standard output
  } cases[] = {
      {"a line of several words", "some words\n", false, 3'600'000, "^请按任意键退出,如果没有操作，5分钟后自动退出\n$"},
      {"the end of input", "", true, 3'600'000, "^请按任意键退出,如果没有操作，5分钟后自动退出\n$"},
      {"nothing: the time-out", "", false, 50, "^请按任意键退出,如果没有操作，5分钟后自动退出\n超时退出\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          int p[2];
          if (::pipe(p) != 0) std::abort();
          (void)!::write(p[1], c.typed, std::char_traits<char>::length(c.typed));
          if (c.closeInput) ::close(p[1]);
          ::dup2(p[0], 0);
          stdoutToStderr();
          DriverOptions options;
          options.waitTimeout = std::chrono::milliseconds(c.timeoutMs);
          std::exit(waitExit(options));
        },
        ::testing::ExitedWithCode(0), c.printed);
  }
}

TEST(WaitExit, UnattendedGoesBackToTheDriverWithItsOutcomeAndReason) {
  // In rounds (every set) and with --no-wait alike: no prompt, nothing read.
  for (bool rounds : {false, true}) {
    ::Run run;
    if (rounds) run.settings.everySeconds = 60;
    ::testing::internal::CaptureStdout();
    try {
      stopRun(Outcome::NeedLoginYoupin, "youpin.txt文件中cookies数据为空，请检查");
      ADD_FAILURE() << "returned";
    } catch (const RunStopped& stop) {
      EXPECT_EQ(stop.outcome, Outcome::NeedLoginYoupin);
      EXPECT_FALSE(takeStop(run, stop, /*attended=*/rounds, DriverOptions{})) << "prompted";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(run.outcome, Outcome::NeedLoginYoupin);
    EXPECT_EQ(run.stopReason, "youpin.txt文件中cookies数据为空，请检查");
  }
}

// A stop's reason is its line as the seller saw it, the market's control characters replaced: the
// notification repeats what the console said.
TEST(Stop, SaysItsLineAndStopsWithItAsShown) {
  std::optional<RunStopped> stop;
  ::testing::internal::CaptureStdout();
  try {
    stopSaying(Outcome::BuffSetting, "请先去 buff 确认\x1b[2J");
  } catch (const RunStopped& thrown) {
    stop = thrown;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "请先去 buff 确认\xEF\xBF\xBD[2J\n");
  ASSERT_TRUE(stop) << "returned";
  EXPECT_EQ(stop->outcome, Outcome::BuffSetting);
  EXPECT_EQ(stop->reason, "请先去 buff 确认\xEF\xBF\xBD[2J");
}

}  // namespace

TEST(FaultDeathTest, EscapedExceptionIsReportedWithItsText) {
  EXPECT_EXIT(
      {
        installFaultReporters();
        // An exception that leaves a thread's function reaches std::terminate, as one that leaves
        // main would (the test framework would catch it here).
        std::thread([] { throw std::runtime_error("boom in a stage"); }).join();
      },
      ::testing::ExitedWithCode(2), "panic: boom in a stage");
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(FaultDeathTest, FatalSignalIsReported) {
  EXPECT_EXIT(
      {
        installFaultReporters();
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(2), "fatal error: segmentation violation");
}
#endif

// With verbose, each wait before Youpin's call is sent again is said first: what failed (no reply, a
// status), the wait
// (the one the pause seam records), and which repetition of how many; without it, nothing is said.
TEST_F(DriverTest, WithVerboseEachRetryWaitIsSaidBeforeItStarts) {
  testsupport::TestServer srv;
  int calls = 0;
  srv.onRequest([&](const testsupport::Request&, testsupport::Response& res) {
    if (++calls == 1) {
      res.wire = testsupport::Response::Wire::Drop;
    } else if (calls == 2) {
      res.status = 500;
      res.body = "busy";
    } else {
      res.body = "{}";
    }
  });
  srv.start();
  marketsAt(srv.origin(), srv.caFile());
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    Settings settings;
    settings.verbose = verbose;
    ::Run run(std::time(nullptr), false, settings, deployment, sessionOptions());
    run.uuClient.setRetryPolicy(3, std::chrono::seconds(5), std::chrono::seconds(15),
                                [](const MarketReply& r) { return !r.status || *r.status >= 500; });
    calls = 0;
    sleeps.clear();
    const std::size_t before = outLines().size();
    this->run([&] { run.uuClient.newCall().perform("GET", run.uuClient.origin() + "/api/x"); });
    ASSERT_EQ(sleeps.size(), 2u);
    std::vector<std::string> said = outLines();
    said.erase(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(before));
    if (!verbose) {
      EXPECT_TRUE(said.empty()) << out();
      continue;
    }
    auto seconds = [](std::chrono::nanoseconds d) {
      return d.count() % 1'000'000'000 == 0 ? fmt::format("{}秒", d.count() / 1'000'000'000)
                                            : fmt::format("{:.1f}秒", static_cast<double>(d.count()) / 1e9);
    };
    EXPECT_EQ(said, (std::vector<std::string>{
                        fmt::format("悠悠有品请求失败（没有收到回复），{}后重试，第1次，最多3次", seconds(sleeps[0])),
                        fmt::format("悠悠有品请求失败（HTTP 500），{}后重试，第2次，最多3次", seconds(sleeps[1])),
                    }));
  }
}

// A run that ends well waits at the prompt only when the seller asked for verbose, is in front of
// the program, runs once, and Explorer started it in a console window of its own (a double-click).
TEST(OwnWindow, OnlyAVerboseAttendedSingleRunDoubleClickedInExplorerWaits) {
  struct Case {
    std::uint32_t processes;
    bool shell, verbose, unattended, rounds, waits;
  } cases[] = {
      {1, true, true, false, false, true},    // double-clicked, or a shortcut in Explorer
      {2, false, true, false, false, false},  // cmd or PowerShell: the window stays anyway
      {3, false, true, false, false, false},  // started from a batch file in cmd
      {2, true, true, false, false, false},   // Explorer's child, but the window is shared
      {1, false, true, false, false, false},  // a scheduled task without --no-wait: a console of its own too
      {0, false, true, false, false, false},  // no console (POSIX, a service)
      {1, true, false, false, false, false},  // without verbose: as it always was
      {1, true, true, true, false, false},    // --no-wait
      {1, true, true, false, true, false},    // rounds: Enter ends them
  };
  for (const Case& c : cases)
    EXPECT_EQ(waitsInOwnWindow(c.processes, c.shell, c.verbose, c.unattended, c.rounds), c.waits)
        << c.processes << c.shell << c.verbose << c.unattended << c.rounds;
}

// The interrupt's line names the batch whose answer never came, or says there was none, and the report.
TEST(InterruptLine, NamesTheBatchOnItsWayAndTheReport) {
  InterruptedReport sent{.live = true,
                         .verbose = true,
                         .path = "reports/20270104-103012.csv",
                         .batch = 2,
                         .list = RowList::Sell,
                         .items = 50};
  EXPECT_EQ(interruptLine(sent, "Ctrl+C"),
            "运行被中断（Ctrl+C）：第2批上架（50个饰品）已经发出，没有等到回复，请到悠悠有品核对这一批；"
            "运行报告：reports/20270104-103012.csv");
  InterruptedReport idle{.live = true, .verbose = true, .path = "", .batch = 0, .list = RowList::Change, .items = 0};
  EXPECT_EQ(interruptLine(idle, "关闭窗口"), "运行被中断（关闭窗口）：没有正在等待回复的批次；没有生成运行报告");
}

// The breakdown after the summary line: what was done with its value, what was matched and not done by
// reason, the settings' own lines only with their keys, and where the report and the log are.
TEST(Breakdown, CountsWhatWasDoneAndNamesWhatWasNot) {
  Tally t;
  t.buffOnSaleCount = 120;
  t.buffOnSaleTotal = 1500.5;
  t.matchedCount = 110;
  t.quotaCount = 108;  // the two the guard held are not counted
  t.repricedOk = 40;
  t.repricedValue = 400;
  t.listedOk = 49;  // all named by a batch done in part
  t.listedValue = 0;
  t.successCount = 40;
  t.partlyItems = 50;
  t.heldByGuardCount = 2;
  t.heldByQuota = 10;
  t.delistedOk = 3;
  t.delistFailedItems = 1;
  t.matchedValue = 1000;
  Settings s;
  s.delistGone = true;
  EXPECT_EQ(breakdownLines(t, s, "reports/20270104/20270104-103012.csv", "shopmirror.log"),
            (std::vector<std::string>{
                "本次运行明细：",
                "  Buff在售：120个，价值1500.50元",
                "  在悠悠有品库存里匹配到：110个",
                "  改价成功：40个，新价格合计400.00元（不含只部分成功的批次）",
                "  上架成功：49个，新价格合计0.00元（不含只部分成功的批次）",
                "  已下架（delistGone）：3个",
                "  下架失败或没有收到回复：1个（仍在悠悠有品出售）",
                "  匹配到但没有处理：12个",
                "    比上次设置的价格跌得太多（maxDrop）：2个",
                "    超过数量上限（maxCount）：10个",
                "  批次只部分成功：50个（成功的件数已算在上面，是哪几件请到悠悠有品查看）",
                "  上面一行的“折合人民币1000.00元”是计入数量上限的饰品按新价格的合计，其中也有没有处理的",
                "  运行报告：reports/20270104/20270104-103012.csv",
                "  日志：shopmirror.log",
            }));
  // Everything done: no line of what was not; no report made is said so.
  Tally all;
  all.matchedCount = all.quotaCount = all.successCount = all.listedOk = 1;
  all.listedValue = all.matchedValue = 5;
  s.delistGone = false;
  s.onlyChanged = true;
  const std::vector<std::string> lines = breakdownLines(all, s, "", "shopmirror.log");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  价格没变，没有改价（onlyChanged）：0个"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  运行报告：没有生成"), 1);
  for (const std::string& l : lines) EXPECT_EQ(l.find("没有处理"), std::string::npos) << l;
}

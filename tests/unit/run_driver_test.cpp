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

#include "driver/run.h"
#include "driver/run_driver.h"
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

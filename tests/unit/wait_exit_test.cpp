// The stop: attended, a line (or the end of input) ends the wait at once and the process with code 0,
// and with no input the time-out ends it, saying so; unattended, it prompts for nothing and goes back
// to the driver with its outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "driver/run.h"
#include "driver/run_driver.h"
#include "run/stop.h"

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

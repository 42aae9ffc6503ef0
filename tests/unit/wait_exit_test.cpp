// The stop-and-wait exit: a line (or the end of input) ends the process at once with code 0; with no
// input the time-out ends it, saying so.
#include <gtest/gtest.h>

#include <unistd.h>

#include "stages/stop.h"

namespace {

// Output goes to standard error so that the death-test matcher can see it.
void stdoutToStderr() { ::dup2(2, 1); }

void stdinFrom(int fd) { ::dup2(fd, 0); }

}  // namespace

TEST(WaitExitDeathTest, ALineEndsAtOnceWithoutTimeoutMessage) {
  EXPECT_EXIT(
      {
        int p[2];
        if (::pipe(p) != 0) std::abort();
        (void)!::write(p[1], "some words\n", 11);
        stdinFrom(p[0]);
        stdoutToStderr();
        testing_seams::setWaitExitTimeout(std::chrono::hours(1));
        waitExit();
      },
      ::testing::ExitedWithCode(0), "^请按任意键退出,如果没有操作，5分钟后自动退出\n$");
}

TEST(WaitExitDeathTest, EndOfInputCountsAsALine) {
  EXPECT_EXIT(
      {
        int p[2];
        if (::pipe(p) != 0) std::abort();
        ::close(p[1]);
        stdinFrom(p[0]);
        stdoutToStderr();
        testing_seams::setWaitExitTimeout(std::chrono::hours(1));
        waitExit();
      },
      ::testing::ExitedWithCode(0), "^请按任意键退出,如果没有操作，5分钟后自动退出\n$");
}

TEST(WaitExitDeathTest, TimeoutSaysSoAndExitsZero) {
  EXPECT_EXIT(
      {
        int p[2];
        if (::pipe(p) != 0) std::abort();  // the write end stays open: the read blocks
        stdinFrom(p[0]);
        stdoutToStderr();
        testing_seams::setWaitExitTimeout(std::chrono::milliseconds(50));
        waitExit();
      },
      ::testing::ExitedWithCode(0), "^请按任意键退出,如果没有操作，5分钟后自动退出\n超时退出\n$");
}

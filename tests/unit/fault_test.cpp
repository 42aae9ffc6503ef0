// An unhandled fault ends the process with exit code 2 and a report on the current standard error.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "driver/run_driver.h"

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

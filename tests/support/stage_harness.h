// In-process stage tests: a fresh run state, a stop ended as the driver ends an attended one (the
// report's pending rows, the notification, the prompt) without the wait, pauses recorded instead of
// slept, the console and the program log captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "stages/stop.h"

namespace testsupport {

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets deployment environment variables for this test (restored afterwards) and reloads them.
  void setEnv(const std::map<std::string, std::string>& vars);

  // Runs `stage`; true when it returned, false when it stopped (the stop is then ended as the driver
  // ends an attended one, its prompt included).
  template <typename F>
  bool run(F&& stage) {
    beginCapture();
    bool returned = true;
    try {
      stage();
    } catch (const RunStopped& stop) {
      returned = false;
      endStop(stop);
    }
    endCapture();
    return returned;
  }

  // Everything printed on standard output so far, and as lines.
  const std::string& out() const { return out_; }
  std::vector<std::string> outLines() const { return splitLines(out_); }
  // The program log lines written so far.
  std::vector<std::string> logLines() const;

  // The pauses requested so far.
  std::vector<std::chrono::nanoseconds> sleeps;

  ScratchDir dir{"stage"};

 private:
  void endStop(const RunStopped& stop);
  void beginCapture();
  void endCapture();
  std::string out_;
  std::string logPath_;
  std::intptr_t logFile_ = -1;
  std::map<std::string, std::string> savedEnv_;
  std::vector<std::string> unsetAfter_;
  std::string oldCwd_;
};

}  // namespace testsupport

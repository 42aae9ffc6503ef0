// In-process stage tests: a run made for each test, a stop ended as the driver ends an attended one
// (the report's pending rows, the notification, the prompt) without the wait, pauses recorded instead
// of slept, the console and the program log captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/deploy.h"
#include "driver/run.h"
#include "process.h"
#include "run/stop.h"

namespace testsupport {

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets environment variables for this test (restored afterwards): those libcurl reads (no_proxy).
  void setEnv(const std::map<std::string, std::string>& vars);

  // Where the test's runs find the markets and what their sessions trust: the defaults until the test
  // changes them, for the runs made after (freshRun).
  Deployment deployment = defaultDeployment();
  // Both markets at `origin` (a local server), its certificate trusted by `caFile`; and a new run.
  void marketsAt(const std::string& origin, const std::string& caFile);

  // The test's run: made afresh for each test, and by freshRun. (Inside a test, gtest's Test::Run
  // hides the type's name: write ::Run.)
  ::Run& current() { return *run_; }
  const ::Run& current() const { return *run_; }
  // The options the test's sessions are made with: pauses recorded in `sleeps`.
  SessionOptions sessionOptions();
  // Drops the run and makes a new one; with `reportStart`, its report writes a file in reports/ as a
  // run started then would.
  void freshRun(std::optional<std::time_t> reportStart = std::nullopt);

  // Runs `stage`; true when it returned, false when it stopped (the stop is then ended as the driver
  // ends an attended stop of the current run, its prompt included).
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

  // The pauses requested so far, by the sessions of every run the test made.
  std::vector<std::chrono::nanoseconds> sleeps;

  ScratchDir dir{"stage"};

 private:
  void endStop(const RunStopped& stop);
  void beginCapture();
  void endCapture();
  std::unique_ptr<::Run> run_;
  std::string out_;
  std::string logPath_;
  std::intptr_t logFile_ = -1;
  std::map<std::string, std::string> savedEnv_;
  std::vector<std::string> unsetAfter_;
  std::string oldCwd_;
};

}  // namespace testsupport

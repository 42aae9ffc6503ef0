#include "stage_harness.h"

#include <cstdlib>
#include <filesystem>

#include "core/log.h"
#include "driver/run_driver.h"
#include "os/platform.h"

namespace testsupport {

void StageTest::SetUp() {
  freshRun();
  sleeps.clear();
  logPath_ = (dir.path() / "shopmirror.log").string();
  logFile_ = platform::openAppend(logPath_).value_or(platform::kInvalidFile);
  logger().open(logFile_);
  // Stages read their files from the working directory, which is the program folder in a real run.
  oldCwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
}

void StageTest::TearDown() {
  std::filesystem::current_path(oldCwd_);
  logger().open(platform::kInvalidFile);
  platform::closeFile(logFile_);
  for (const auto& [k, v] : savedEnv_) setenv(k.c_str(), v.c_str(), 1);
  for (const auto& k : unsetAfter_) unsetenv(k.c_str());
  run_.reset();
}

void StageTest::freshRun(std::optional<std::time_t> reportStart) {
  run_.reset();
  const SessionOptions sessions = sessionOptions();
  run_ = reportStart ? std::make_unique<::Run>(*reportStart, false, Settings(), deployment, sessions)
                     : std::make_unique<::Run>(deployment, sessions);
}

void StageTest::setEnv(const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) {
    if (const char* old = std::getenv(k.c_str())) {
      if (!savedEnv_.count(k)) savedEnv_[k] = old;
    } else {
      unsetAfter_.push_back(k);
    }
    setenv(k.c_str(), v.c_str(), 1);
  }
}

void StageTest::marketsAt(const std::string& origin, const std::string& caFile) {
  deployment.buffOrigin = origin;
  deployment.uuApiOrigin = origin;
  deployment.caBundle = caFile;
  freshRun();
}

SessionOptions StageTest::sessionOptions() {
  SessionOptions options;
  options.pause = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
  return options;
}

std::vector<std::string> StageTest::logLines() const { return readLines(logPath_); }

void StageTest::endStop(const RunStopped& stop) {
  DriverOptions options;
  options.stopAction = [] {};  // no wait
  takeStop(current(), stop, true, options);
}

void StageTest::beginCapture() { ::testing::internal::CaptureStdout(); }

void StageTest::endCapture() { out_ += ::testing::internal::GetCapturedStdout(); }

}  // namespace testsupport

#include "stages/stop.h"

#include <atomic>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "core/console.h"
#include "os/platform.h"
#include "stages/init.h"
#include "stages/notifications.h"
#include "stages/run_report.h"
#include "stages/run_state.h"

namespace {

std::function<void()>& stopAction() {
  static std::function<void()> f;
  return f;
}

std::chrono::milliseconds& waitExitTimeout() {
  static std::chrono::milliseconds d{std::chrono::seconds(300)};
  return d;
}

std::atomic<bool>& returnToDriver() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

void setStopsReturnToDriver(bool on) { returnToDriver() = on; }
bool stopsReturnToDriver() { return returnToDriver(); }

void waitExit(Outcome outcome, std::string reason) {
  RunState& s = state();
  s.outcome = outcome;
  s.stopReason = std::move(reason);
  // The report is complete before the wait: the seller may close the window at the prompt.
  reportStopped();
  // Unattended, or in rounds (known as soon as readConfig has read "every"), nobody waits at the prompt.
  if (returnToDriver() || s.everySeconds > 0) throw RunStopped{outcome};
  // The seller hears of the stop now, not after the wait at the prompt.
  notifyRun(outcome);
  say("请按任意键退出,如果没有操作，5分钟后自动退出");
  if (stopAction()) stopAction()();

  // The line reader hands over whatever it read, or nothing at end of input or on a read error;
  // either way the wait is over. It is left behind when the process ends.
  auto line = std::make_shared<std::promise<void>>();
  std::future<void> arrived = line->get_future();
  std::thread([line] {
    platform::readStdinLine();
    line->set_value();
  }).detach();

  if (arrived.wait_for(waitExitTimeout()) == std::future_status::timeout) {
    say("超时退出");
  }
  platform::exitProcess(kExitDone);
}

namespace testing_seams {
void setStopAction(std::function<void()> f) { stopAction() = std::move(f); }
void setWaitExitTimeout(std::chrono::milliseconds d) { waitExitTimeout() = d; }
}  // namespace testing_seams

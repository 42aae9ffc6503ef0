#include "util.h"

#include <future>
#include <memory>
#include <thread>

#include "console.h"
#include "platform.h"

namespace {

std::function<void(std::chrono::nanoseconds)>& sleepFunction() {
  static std::function<void(std::chrono::nanoseconds)> f;
  return f;
}

std::function<void()>& stopAction() {
  static std::function<void()> f;
  return f;
}

std::chrono::milliseconds& waitExitTimeout() {
  static std::chrono::milliseconds d{std::chrono::seconds(300)};
  return d;
}

}  // namespace

void waitExit() {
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
  platform::exitProcess(0);
}

void sleepFor(std::chrono::nanoseconds d) {
  if (sleepFunction()) {
    sleepFunction()(d);
    return;
  }
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

namespace testing_seams {
void setSleepFunction(std::function<void(std::chrono::nanoseconds)> f) { sleepFunction() = std::move(f); }
void setStopAction(std::function<void()> f) { stopAction() = std::move(f); }
void setWaitExitTimeout(std::chrono::milliseconds d) { waitExitTimeout() = d; }
}  // namespace testing_seams

#include "util.h"

#include <charconv>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "console.h"
#include "init.h"
#include "platform.h"
#include "run_report.h"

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
  // The report is complete before the wait: the seller may close the window at the prompt.
  reportStopped();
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

std::string readFileOrEmpty(const std::string& path) {
  std::string text, err;
  if (!platform::readFile(path, text, &err)) return {};
  return text;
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

// The count of a partial listing success: the digits of the leftmost "成功<digits>件" in a reply's
// message. The pattern is fixed, so a small matcher over the UTF-8 bytes does the work of a regular
// expression: 成功 and 件 are fixed byte sequences and the digits are ASCII only.
namespace {

constexpr std::string_view kBefore = "成功";
constexpr std::string_view kAfter = "件";

}  // namespace

std::int64_t getSuccessCount(std::string_view msg) {
  for (std::size_t at = msg.find(kBefore); at != std::string_view::npos; at = msg.find(kBefore, at + 1)) {
    const std::size_t first = at + kBefore.size();
    std::size_t end = first;
    while (end < msg.size() && msg[end] >= '0' && msg[end] <= '9') ++end;
    if (end == first || msg.substr(end, kAfter.size()) != kAfter) continue;
    // Read in decimal, leading zeros included (成功010件 is 10 items); a run too long for a signed
    // 64-bit integer reads as 0.
    std::int64_t count = 0;
    const auto r = std::from_chars(msg.data() + first, msg.data() + end, count);
    return r.ec == std::errc() ? count : 0;
  }
  return 0;
}

#include "core/pause.h"

#include <cstdint>
#include <limits>
#include <thread>

namespace {

std::function<void(std::chrono::nanoseconds)>& sleepFunction() {
  static std::function<void(std::chrono::nanoseconds)> f;
  return f;
}

}  // namespace

void sleepFor(std::chrono::nanoseconds d) {
  if (sleepFunction()) {
    sleepFunction()(d);
    return;
  }
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

void pauseInterval(std::int64_t interval) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<nanoseconds::rep>::max() / kPerSecond;
  std::int64_t seconds = interval;
  if (seconds < 0) seconds = 0;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  sleepFor(nanoseconds(seconds * kPerSecond));
}

namespace testing_seams {
void setSleepFunction(std::function<void(std::chrono::nanoseconds)> f) { sleepFunction() = std::move(f); }
}  // namespace testing_seams

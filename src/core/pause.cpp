#include "core/pause.h"

#include <cstdint>
#include <limits>
#include <thread>

void sleepFor(std::chrono::nanoseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

std::chrono::nanoseconds intervalPause(std::int64_t interval) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<nanoseconds::rep>::max() / kPerSecond;
  std::int64_t seconds = interval;
  if (seconds < 0) seconds = 0;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return nanoseconds(seconds * kPerSecond);
}

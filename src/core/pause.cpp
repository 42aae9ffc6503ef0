#include "core/pause.h"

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

namespace testing_seams {
void setSleepFunction(std::function<void(std::chrono::nanoseconds)> f) { sleepFunction() = std::move(f); }
}  // namespace testing_seams

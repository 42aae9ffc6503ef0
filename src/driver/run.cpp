#include "driver/run.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"

namespace {

// A wait as the seller reads it: whole seconds, or seconds to a tenth.
std::string secondsText(std::chrono::nanoseconds wait) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  if (wait.count() % kSecond == 0) return fmt::format("{}秒", wait.count() / kSecond);
  return fmt::format("{:.1f}秒", static_cast<double>(wait.count()) / kSecond);
}

// One console line and one log event for each reply of `market` that asks to slow down: what it
// asked, and how long the call waits before it is sent again, or that it is not sent again.
SlowDownListener slowDownReporter(std::string market) {
  return [market = std::move(market)](const SlowDown& ask) {
    const std::string asked = ask.retryAfter ? fmt::format("，要求等待{}秒", ask.retryAfter->count()) : std::string();
    LogEvent event = logger().info();
    event.str("market", market).i64("status", ask.status);
    if (ask.retryAfter) event.i64("retryAfter", ask.retryAfter->count());
    if (ask.wait) {
      sayf("{}要求放慢请求（HTTP {}{}），等待{}后重试", market, ask.status, asked, secondsText(*ask.wait));
      event.i64("waitMs", std::chrono::duration_cast<std::chrono::milliseconds>(*ask.wait).count()).msg("slow down");
    } else {
      sayf("{}要求放慢请求（HTTP {}{}），这次请求不再重试", market, ask.status, asked);
      event.msg("slow down, not repeated");
    }
  };
}

// `options` for the market at `origin`, named `market` in the lines that report its slow-downs.
SessionOptions marketSession(SessionOptions options, const std::string& origin, const Deployment& where,
                             std::string market) {
  options.origin = origin;
  options.caBundle = where.caBundle;
  options.slowDown = slowDownReporter(std::move(market));
  return options;
}

}  // namespace

Run::Run(const Deployment& where, const SessionOptions& sessions)
    : deployment(where),
      buffClient(marketSession(sessions, where.buffOrigin, where, "Buff")),
      uuClient(marketSession(sessions, where.uuApiOrigin, where, "悠悠有品")) {}

Run::Run(std::time_t start, bool dayFolder, Settings read, const Deployment& where, const SessionOptions& sessions)
    : deployment(where),
      settings(std::move(read)),
      buffClient(marketSession(sessions, where.buffOrigin, where, "Buff")),
      uuClient(marketSession(sessions, where.uuApiOrigin, where, "悠悠有品")),
      report(start, dayFolder) {}

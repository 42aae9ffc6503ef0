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

// The seller's console (verbose): one line before each other wait of a call that is sent again, with
// what failed, the wait, and which repetition of how many it is.
RetryListener retryReporter(std::string market) {
  return [market = std::move(market)](const Retrying& r) {
    sayf("{}请求失败（{}），{}后重试，第{}次，最多{}次", market,
         r.status ? fmt::format("HTTP {}", *r.status) : std::string("没有收到回复"), secondsText(r.wait), r.repetition,
         r.most);
  };
}

// `options` for the market at `origin`, named `market` in the lines that report its slow-downs (and,
// `verbose`, its other repetitions).
SessionOptions marketSession(SessionOptions options, const std::string& origin, const Deployment& where,
                             std::string market, bool verbose = false) {
  options.origin = origin;
  options.caBundle = where.caBundle;
  if (verbose) options.retrying = retryReporter(market);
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
      buffClient(marketSession(sessions, where.buffOrigin, where, "Buff", settings.verbose)),
      uuClient(marketSession(sessions, where.uuApiOrigin, where, "悠悠有品", settings.verbose)),
      report(start, dayFolder) {}

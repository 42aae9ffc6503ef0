#include "stages/notifications.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "stages/init.h"

namespace {

// One delivery with its console line (a failure, or every result of the test) and its log event.
bool deliverAndTell(const NotifyTarget& target, const NotifyMessage& message, const std::string& testPrefix,
                    std::chrono::milliseconds timeLimit) {
  const Delivery d = deliver(target, message, timeLimit);
  const std::string_view service = serviceName(target.service);
  if (d.delivered) {
    if (!testPrefix.empty()) sayf("{}{} {}：已送达", testPrefix, service, target.host);
    logger().info().str("service", service).str("host", target.host).msg("notify delivered");
    return true;
  }
  if (testPrefix.empty())
    sayf("通知未送达：{} {}，{}", service, target.host, oneLine(d.error));
  else
    sayf("{}{} {}：未送达，{}", testPrefix, service, target.host, oneLine(d.error));
  logger().error().str("service", service).str("host", target.host).str("error", d.error).msg("notify failed");
  return false;
}

}  // namespace

void notifyOutcome(const Settings& s, const RunNotice& notice, std::chrono::milliseconds timeLimit) noexcept {
  try {
    if (s.notifyTargets.empty()) return;
    if (!s.notifyAlways && notice.exitCode == kExitDone) return;
    const NotifyMessage message = outcomeMessage(notice);
    for (const NotifyTarget& target : s.notifyTargets) deliverAndTell(target, message, {}, timeLimit);
  } catch (...) {
    // Nothing a notification meets (an allocation failure, say) may end or change the run.
  }
}

void notifyRun(const Run& run, Outcome outcome, std::chrono::milliseconds timeLimit) noexcept {
  if (run.settings.notifyTargets.empty()) return;
  const Tally& t = run.tally;
  RunNotice notice;
  notice.exitCode = exitCodeOf(outcome);
  notice.outcome = std::string(outcomeWords(outcome));
  notice.buffCount = t.buffOnSaleCount;
  notice.buffValue = t.buffOnSaleTotal;
  notice.repriced = t.repricedOk;
  notice.listed = t.listedOk;
  notice.failed = t.failedItems;
  notice.heldFloor = t.heldByFloor;
  notice.heldGuard = t.heldByGuardCount;
  notice.heldQuota = t.heldByQuota;
  notice.notOnBuff = t.notOnBuffCount;
  notice.stopReason = run.stopReason;
  notice.reportName = platform::baseName(run.report.path());
  notifyOutcome(run.settings, notice, timeLimit);
}

int notifyTest(const Settings& s, std::chrono::milliseconds timeLimit) {
  if (s.notifyTargets.empty()) {
    say("config.txt 里没有设置通知地址(notify)，没有可以测试的地址");
    logger().error().msg("notify test without targets");
    return kExitProblems;
  }
  const NotifyMessage message = testMessage({});
  const std::size_t count = s.notifyTargets.size();
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (deliverAndTell(s.notifyTargets[i], message, fmt::format("通知测试 {}/{} ", i + 1, count), timeLimit))
      ++delivered;
  }
  sayf("通知测试结束：{}个通知地址中{}个已送达", count, delivered);
  logger()
      .info()
      .i64("targets", static_cast<std::int64_t>(count))
      .i64("delivered", static_cast<std::int64_t>(delivered))
      .msg("notify test");
  return delivered == count ? kExitDone : kExitProblems;
}

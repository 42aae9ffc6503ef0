#include "stages/notifications.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "stages/init.h"
#include "stages/run_report.h"
#include "stages/run_state.h"

namespace {

// One delivery with its console line (a failure, or every result of the test) and its log event.
bool deliverAndTell(const NotifyTarget& target, const NotifyMessage& message, const std::string& testPrefix) {
  const Delivery d = deliver(target, message);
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

void notifyOutcome(const RunNotice& notice) noexcept {
  try {
    const RunState& s = state();
    if (s.notifyTargets.empty()) return;
    if (!s.notifyAlways && notice.exitCode == kExitDone) return;
    const NotifyMessage message = outcomeMessage(notice);
    for (const NotifyTarget& target : s.notifyTargets) deliverAndTell(target, message, {});
  } catch (...) {
    // Nothing a notification meets (an allocation failure, say) may end or change the run.
  }
}

void notifyRun(Outcome outcome) noexcept {
  const RunState& s = state();
  if (s.notifyTargets.empty()) return;
  RunNotice notice;
  notice.exitCode = exitCodeOf(outcome);
  notice.outcome = std::string(outcomeWords(outcome));
  notice.buffCount = s.buffOnSaleCount;
  notice.buffValue = s.buffOnSaleTotal;
  notice.repriced = s.repricedOk;
  notice.listed = s.listedOk;
  notice.failed = s.failedItems;
  notice.heldFloor = s.heldByFloor;
  notice.heldGuard = s.heldByGuardCount;
  notice.heldQuota = s.heldByQuota;
  notice.notOnBuff = s.notOnBuffCount;
  notice.stopReason = s.stopReason;
  notice.priceMemoryUnread = s.priceMemory.unreadable;
  notice.reportName = platform::baseName(reportPath());
  notifyOutcome(notice);
}

int notifyTest() {
  const RunState& s = state();
  if (s.notifyTargets.empty()) {
    say("config.txt 里没有设置通知地址(notify)，没有可以测试的地址");
    logger().error().msg("notify test without targets");
    return kExitProblems;
  }
  const NotifyMessage message = testMessage({});
  const std::size_t count = s.notifyTargets.size();
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (deliverAndTell(s.notifyTargets[i], message, fmt::format("通知测试 {}/{} ", i + 1, count))) ++delivered;
  }
  sayf("通知测试结束：{}个通知地址中{}个已送达", count, delivered);
  logger()
      .info()
      .i64("targets", static_cast<std::int64_t>(count))
      .i64("delivered", static_cast<std::int64_t>(delivered))
      .msg("notify test");
  return delivered == count ? kExitDone : kExitProblems;
}

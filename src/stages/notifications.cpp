#include "stages/notifications.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "stages/init.h"
#include "stages/price_memory.h"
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

// The notice of the run in the run state that came to `outcome`.
RunNotice runNotice(Outcome outcome) {
  const RunState& s = state();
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
  notice.newlyHeld = s.priceMemory.newlyHeld;
  return notice;
}

}  // namespace

bool notifyOutcome(const RunNotice& notice) noexcept {
  try {
    const RunState& s = state();
    if (s.notifyTargets.empty()) return true;
    // A hold the guard begins is news, whatever the run came to: the guard leaves the price to a person.
    if (!s.notifyAlways && notice.exitCode == kExitDone && notice.newlyHeld.empty()) return true;
    const NotifyMessage message = outcomeMessage(notice);
    bool delivered = false;
    for (const NotifyTarget& target : s.notifyTargets) delivered = deliverAndTell(target, message, {}) || delivered;
    return delivered;
  } catch (...) {
    // Nothing a notification meets (an allocation failure, say) may end or change the run.
    return false;
  }
}

void notifyRun(Outcome outcome) noexcept {
  try {
    // Named once, when the seller has heard of them: the next run does not name these items again
    // while the guard still holds them. When no target got the message, the next run tries again.
    const bool heard = state().notifyTargets.empty() || notifyOutcome(runNotice(outcome));
    if (heard) markHeldAnnounced();
  } catch (...) {
    // Nothing here may end or change the run; items not marked are named again by the next run.
  }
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

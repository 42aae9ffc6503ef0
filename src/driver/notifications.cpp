#include "driver/notifications.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "run/outcome.h"
#include "run/price_memory.h"

namespace {

// One delivery with its console line (a failure, or every result of the test) and its log event.
bool deliverAndTell(const NotifyTarget& target, const NotifyMessage& message, const std::string& testPrefix,
                    std::chrono::milliseconds timeLimit, const std::optional<Proxy>& proxy) {
  const Delivery d = deliver(target, message, timeLimit, proxy);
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

// The notice of `run`, which came to `outcome`.
RunNotice runNotice(const Run& run, Outcome outcome) {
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
  if (run.settings.onlyChanged) notice.unchanged = t.unchangedCount;
  notice.stopReason = run.stopReason;
  notice.priceMemoryUnread = run.priceMemory.unreadable;
  notice.reportName = platform::baseName(run.report.path());
  notice.newlyHeld = run.priceMemory.newlyHeld;
  return notice;
}

}  // namespace

bool notifyOutcome(const Settings& s, const RunNotice& notice, std::chrono::milliseconds timeLimit) noexcept {
  try {
    if (s.notifyTargets.empty()) return true;
    // A hold the guard begins is news, whatever the run came to: the guard leaves the price to a person.
    if (!s.notifyAlways && notice.exitCode == kExitDone && notice.newlyHeld.empty()) return true;
    const NotifyMessage message = outcomeMessage(notice);
    bool delivered = false;
    for (const NotifyTarget& target : s.notifyTargets)
      delivered = deliverAndTell(target, message, {}, timeLimit, s.proxy) || delivered;
    return delivered;
  } catch (...) {
    // Nothing a notification meets (an allocation failure, say) may end or change the run.
    return false;
  }
}

void notifyRun(Run& run, Outcome outcome, std::chrono::milliseconds timeLimit) noexcept {
  try {
    // Named once, when the seller has heard of them: the next run does not name these items again
    // while the guard still holds them. When no target got the message, the next run tries again.
    const bool heard =
        run.settings.notifyTargets.empty() || notifyOutcome(run.settings, runNotice(run, outcome), timeLimit);
    if (heard) markHeldAnnounced(run.priceMemory);
  } catch (...) {
    // Nothing here may end or change the run; items not marked are named again by the next run.
  }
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
    if (deliverAndTell(s.notifyTargets[i], message, fmt::format("通知测试 {}/{} ", i + 1, count), timeLimit, s.proxy))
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

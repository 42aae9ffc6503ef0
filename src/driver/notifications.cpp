#include "driver/notifications.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "run/outcome.h"
#include "run/price_memory.h"

namespace {

// How a notification goes out: through the proxy of config.txt, trusting `caBundle` (the markets').
SessionOptions notifySession(const Settings& s, const std::string& caBundle) {
  SessionOptions session;
  session.proxy = s.proxy;
  session.caBundle = caBundle;
  return session;
}

// One delivery with its console line (a failure, or every result of the test) and its log event.
bool deliverAndTell(const NotifyTarget& target, const NotifyMessage& message, const std::string& testPrefix,
                    std::chrono::milliseconds timeLimit, const SessionOptions& session) {
  const tl::expected<void, std::string> d = deliver(target, message, timeLimit, session);
  const std::string_view service = serviceName(target.service);
  if (d) {
    if (!testPrefix.empty()) sayf("{}{} {}：已送达", testPrefix, service, target.host);
    logger().info().str("service", service).str("host", target.host).msg("notify delivered");
    return true;
  }
  if (testPrefix.empty())
    sayf("通知未送达：{} {}，{}", service, target.host, oneLine(d.error()));
  else
    sayf("{}{} {}：未送达，{}", testPrefix, service, target.host, oneLine(d.error()));
  logger().error().str("service", service).str("host", target.host).str("error", d.error()).msg("notify failed");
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
  // A file that could not be read is not written either: its reason is why batches were not sent.
  notice.priceMemoryUnwritten = !run.priceMemory.writeError.empty() ? run.priceMemory.writeError
                                : t.heldByMemory > 0                ? run.priceMemory.unreadable
                                                                    : std::string();
  notice.heldMemory = t.heldByMemory;
  notice.reportUnwritten = run.report.writeError();
  notice.reportName = platform::baseName(run.report.path());
  notice.newlyHeld = run.priceMemory.newlyHeld;
  if (run.settings.delistGone) {
    notice.delisted = t.delistedOk;
    notice.delistFailedBatches = t.delistFailedBatches;
    notice.delistHeldByValve = t.delistHeldByValve;
    notice.delistNotTakenOff = t.delistNotTakenOff;
    notice.delistGivenUp = run.priceMemory.newlyGivenUp;
  }
  return notice;
}

// `notice` to every target of `s`; false when none got it. Only by the road config.txt names: with a
// proxy there that cannot be used, nothing goes out, neither directly nor by the environment's proxy.
bool sendNotice(const Settings& s, const RunNotice& notice, std::chrono::milliseconds timeLimit,
                const std::string& caBundle) {
  if (s.proxyUnusable) {
    say("通知未发送：config.txt 里的代理(proxy)无法使用，通知只经由这个代理发送，不会改为直接发送或经由系统设置的代理");
    logger().error().str("why", "proxy unusable").msg("notify not sent");
    return false;
  }
  const NotifyMessage message = outcomeMessage(notice);
  bool delivered = false;
  for (const NotifyTarget& target : s.notifyTargets)
    delivered = deliverAndTell(target, message, {}, timeLimit, notifySession(s, caBundle)) || delivered;
  return delivered;
}

bool isClean(Outcome o) { return exitCodeOf(o) == kExitDone; }

}  // namespace

std::string lastedText(std::chrono::system_clock::duration d) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 1) return "不到1分钟";
  std::string out;
  if (const auto days = minutes / (24 * 60); days > 0) out += fmt::format("{}天", days);
  if (const auto hours = minutes / 60 % 24; hours > 0) out += fmt::format("{}小时", hours);
  if (const auto rest = minutes % 60; rest > 0) out += fmt::format("{}分钟", rest);
  return out;
}

RoundMessage ProblemWatch::judge(const RoundSeen& r, bool always) const {
  RoundMessage m;
  if (isClean(r.outcome)) {
    m.send = always || r.guardBegan || problem_.has_value();
    if (problem_)
      m.note = fmt::format("已恢复：{}，持续了{}", outcomeWords(problem_->outcome), lastedText(r.at - problem_->since));
    return m;
  }
  const bool same = problem_ && problem_->outcome == r.outcome && problem_->stopReason == r.stopReason;
  // A new problem, or one that no target has heard of yet.
  if (!same || !problem_->told) {
    m.send = true;
    return m;
  }
  if (r.at - *problem_->told >= kProblemReminderAfter) {
    m.send = true;
    if (!always)
      m.note = fmt::format("提醒：这个问题已持续{}，其间每一轮的结果都相同，没有重复通知",
                           lastedText(r.at - problem_->since));
    return m;
  }
  m.send = always || r.guardBegan;
  m.repeat = !m.send;
  return m;
}

std::vector<HeldItem> ProblemWatch::newlyGone(std::span<const MatchRow> rows) const {
  std::vector<HeldItem> out;
  for (const MatchRow& r : rows)
    if (!goneNamed_.contains({r.assetId, r.commodityId}))
      out.push_back(HeldItem{.assetId = r.assetId, .name = r.name, .lastPrice = 0, .newPrice = 0, .drop = {}});
  return out;
}

void ProblemWatch::rememberGone(std::span<const MatchRow> rows, bool heard) {
  std::set<std::pair<std::int64_t, std::int64_t>> still;
  for (const MatchRow& r : rows)
    if (heard || goneNamed_.contains({r.assetId, r.commodityId})) still.insert({r.assetId, r.commodityId});
  goneNamed_ = std::move(still);
}

void ProblemWatch::remember(const RoundSeen& r, const RoundMessage& sent, bool heard) {
  if (isClean(r.outcome)) {
    problem_.reset();
    return;
  }
  if (!problem_ || problem_->outcome != r.outcome || problem_->stopReason != r.stopReason)
    problem_ = Problem{r.outcome, r.stopReason, r.at, std::nullopt};
  if (sent.send && heard) problem_->told = r.at;
}

bool notifyOutcome(const Settings& s, const RunNotice& notice, std::chrono::milliseconds timeLimit,
                   const std::string& caBundle) noexcept {
  try {
    if (s.notifyTargets.empty()) return true;
    // A hold the guard begins is news, whatever the run came to: the guard leaves the price to a person.
    if (!s.notifyAlways && notice.exitCode == kExitDone && notice.newlyHeld.empty() && notice.newlyGone.empty())
      return true;
    return sendNotice(s, notice, timeLimit, caBundle);
  } catch (...) {
    // Nothing a notification meets (an allocation failure, say) may end or change the run.
    return false;
  }
}

void notifyRun(Run& run, Outcome outcome, std::chrono::milliseconds timeLimit, ProblemWatch* problems,
               std::chrono::system_clock::time_point now) noexcept {
  try {
    bool heard = true;
    // Without delistGone the listings gone from Buff stay on sale: the seller hears of each once.
    const std::span<const MatchRow> gone =
        run.settings.delistGone ? std::span<const MatchRow>() : run.report.rows(RowList::NotOnBuff);
    if (problems == nullptr) {
      RunNotice notice = runNotice(run, outcome);
      notice.newlyGone = ProblemWatch().newlyGone(gone);
      heard =
          run.settings.notifyTargets.empty() || notifyOutcome(run.settings, notice, timeLimit, run.deployment.caBundle);
    } else {
      const std::vector<HeldItem> newlyGone = problems->newlyGone(gone);
      const RoundSeen seen{
          outcome, run.stopReason,
          !run.priceMemory.newlyHeld.empty() || !run.priceMemory.newlyGivenUp.empty() || !newlyGone.empty(), now};
      const RoundMessage message = problems->judge(seen, run.settings.notifyAlways);
      if (!run.settings.notifyTargets.empty()) {
        if (message.send) {
          RunNotice notice = runNotice(run, outcome);
          notice.newlyGone = newlyGone;
          notice.roundNote = message.note;
          heard = sendNotice(run.settings, notice, timeLimit, run.deployment.caBundle);
        } else if (message.repeat) {
          logger().info().str("outcome", outcomeWords(outcome)).msg("notify same problem");
        }
      }
      problems->remember(seen, message, heard);
      problems->rememberGone(gone, heard && (message.send || run.settings.notifyTargets.empty()));
    }
    // Named once, when the seller has heard of them: the next run does not name these items again
    // while the guard still holds them. When no target got the message, the next run tries again.
    if (heard) markHeldAnnounced(run.priceMemory);
  } catch (...) {
    // Nothing here may end or change the run; items not marked are named again by the next run.
  }
}

int notifyTest(const Settings& s, std::chrono::milliseconds timeLimit, const std::string& caBundle) {
  if (s.notifyTargets.empty()) {
    say("config.txt 里没有设置通知地址(notify)，没有可以测试的地址");
    logger().error().msg("notify test without targets");
    return kExitProblems;
  }
  const NotifyMessage message = testMessage({});
  const std::size_t count = s.notifyTargets.size();
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (deliverAndTell(s.notifyTargets[i], message, fmt::format("通知测试 {}/{} ", i + 1, count), timeLimit,
                       notifySession(s, caBundle)))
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

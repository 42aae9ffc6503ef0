// The batch loop. The quota rule lives here and in uuInventory, and only there:
// - every match counts once in quotaCount when uuInventory sorts it (listed, re-priced or neither),
//   so a shop with more matches than maxCount changes nothing at all: the seller asked for at most
//   maxCount changes and the matches are not ranked, so no subset would be the right one;
// - a partial listing adds the count its reply names (at most the batch size: a reply cannot make the
//   counter jump or wrap), because those items are now on sale and were not counted as listings;
// - the gate is checked before every batch, so a stage ends as soon as the quota is used up.
#include "stages/batches.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "core/pause.h"
#include "market/youpin_api.h"
#include "run/price_memory.h"
#include "run/stop.h"
#include "text/json_read.h"

namespace {

// The failure sequence: two lines, the error event, the advice, then the stop-and-wait exit.
[[noreturn]] void failBatch(const MarketReply& reply) {
  say("协议版上架失败，原因可能是账号配置不当或悠悠服务器故障");
  sayf("错误内容:{} 消息:{}\n", oneLine(reply.body), oneLine(readString(jsonGet(reply.body, youpin::kError))));
  logger().error().str("resp", reply.body).msg("on market error");
  say("请先手动上架一个饰品，确认手动上架没有问题再尝试自动上架");
  stopRun(Outcome::BatchRefused, "协议版上架失败，消息:" + oneLine(readString(jsonGet(reply.body, youpin::kMsg))));
}

}  // namespace

bool quotaOpen(const Settings& settings, const Tally& tally) { return tally.quotaCount < settings.maxCount; }

RowRange batchRows(const RunReport& report, RowList list, std::size_t idx) {
  const std::size_t total = report.rows(list).size();
  const std::size_t first = std::min(total, idx * youpin::kBatchSize);
  return RowRange{list, first, std::min(youpin::kBatchSize, total - first)};
}

void reportHeldBack(RunReport& report, RowList list, std::size_t held, std::string_view note) {
  for (std::size_t idx = held; idx < batchCount(report.rows(list).size(), youpin::kBatchSize); ++idx)
    report.write(batchRows(report, list, idx), static_cast<std::int64_t>(idx + 1), kOutcomeNotSent, note);
}

void holdBack(BatchRun& run, std::size_t held) {
  run.tally.note(Outcome::Problems);
  const std::size_t rows = run.report.rows(run.rows).size();
  const std::size_t first = std::min(rows, held * youpin::kBatchSize);
  run.tally.heldByQuota += static_cast<std::int64_t>(rows - first);
  const std::string note = quotaNote(run.settings.maxCount);
  say(note);
  // The quota counts every match before the first batch: a maxCount above that count lets them all through.
  if (run.settings.verbose)
    sayf("本次计入数量上限的饰品有{}个，maxCount是{}；要让它们全部上架和改价，请把maxCount设为{}或更大",
         run.tally.quotaCount, run.settings.maxCount, run.tally.quotaCount + 1);
  reportHeldBack(run.report, run.rows, held, note);
}

void holdBackUnrecorded(RunReport& report, RowList list, std::size_t first, Tally& tally) {
  tally.note(Outcome::Unrecorded);
  const std::size_t rows = report.rows(list).size();
  tally.heldByMemory += static_cast<std::int64_t>(rows - std::min(rows, first * youpin::kBatchSize));
  reportHeldBack(report, list, first, kUnrecordedNote);
}

void announceBatches(const BatchKind& kind, std::size_t total) { sayRaw(formatChecked(kind.totalFormat, total)); }

bool sendBatch(const BatchKind& kind, BatchRun& run, std::size_t idx, std::int64_t size, MarketCall call) {
  Tally& s = run.tally;
  const RowRange rows = batchRows(run.report, run.rows, idx);
  const std::size_t number = idx + 1;
  const auto batch = static_cast<std::int64_t>(number);

  // What is sent is on disk first: whatever becomes of the batch, the next run knows it may be on sale.
  if (!markPending(run.memory, run.report.rows(rows))) return false;
  run.report.sending(rows);
  MarketReply reply = call.perform(kind.method, run.uuClient.origin() + std::string(kind.path));
  if (reply.error) {
    // Sent, but no reply came back: the market may or may not have taken the batch.
    run.report.write(rows, batch, kOutcomeFailed, "没有收到回复：" + *reply.error);
    s.failedItems += size;
    const std::string line = formatChecked(kind.failedFormat, number, *reply.error);
    sayRaw(line);
    stopRun(Outcome::YoupinUnreachable, shownLine(line));
  }
  logger().info().str("respStr", reply.body).msg("response");

  const std::string msg = readString(jsonGet(reply.body, youpin::kMsg));
  std::int64_t okCount = 0;
  if (msg == kind.doneMsg) {
    run.report.write(rows, batch, kOutcomeDone, msg);
    rememberPrices(run.memory, run.report.rows(rows), BatchDone::All, run.settings.remarkText);
    sayRaw(formatChecked(kind.doneFormat, number, size));
    s.successCount += size;
    (kind.countsPartly ? s.listedOk : s.repricedOk) += size;
    for (const MatchRow& row : run.report.rows(rows))
      (kind.countsPartly ? s.listedValue : s.repricedValue) += row.newPrice;
    okCount = size;
  } else if (msg.find(youpin::kPartlyDone) != std::string::npos) {
    s.note(Outcome::Problems);
    const std::int64_t named = std::clamp<std::int64_t>(getSuccessCount(msg), 0, size);
    (kind.countsPartly ? s.listedOk : s.repricedOk) += named;
    s.partlyItems += size;
    // The reply names how many items of the batch were done, not which: every row says so.
    run.report.write(rows, batch, partlyOutcome(named), msg);
    rememberPrices(run.memory, run.report.rows(rows), namesNoneDone(msg) ? BatchDone::None : BatchDone::Some);
    sayRaw(formatChecked(kind.partlyFormat, number, size, oneLine(msg)));
    if (kind.countsPartly) {
      okCount = named;
      s.quotaCount += okCount;
    }
  } else {
    run.report.write(rows, batch, kOutcomeFailed, msg);
    s.failedItems += size;
    putBack(run.memory, run.report.rows(rows));
    failBatch(reply);
  }
  sayRaw(formatChecked(kind.countFormat, number, okCount));
  logger().info().i64("idx", static_cast<std::int64_t>(idx)).i64("okCount", okCount).msg("okCount");
  run.uuClient.pause(intervalPause(run.settings.interval));
  return true;
}

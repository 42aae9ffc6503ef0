// offMarket: the listings this program priced whose Buff order is gone, taken off sale on Youpin.
#include "stages/off_market.h"

#include <string>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "core/pause.h"
#include "market/records.h"
#include "market/youpin_api.h"
#include "stages/batches.h"
#include "text/json_read.h"

namespace {

// The reply of a delist batch: accepted when "Code" is there and reads as 0 (a body that is not
// JSON has none).
bool accepted(const MarketReply& reply) {
  const JsonValue code = jsonGet(reply.body, youpin::kCode);
  const bool readable = code.kind() == JsonValue::Kind::Number || code.kind() == JsonValue::Kind::String;
  return readable && readInt(code) == 0;
}

void countLine(const Tally& t) {
  sayf("从悠悠有品下架Buff上已不在售的饰品：成功{}件，失败{}件", t.delistedOk, t.delistFailedItems);
  logger()
      .info()
      .i64("delisted", t.delistedOk)
      .i64("failedBatches", t.delistFailedBatches)
      .i64("failed", t.delistFailedItems)
      .i64("notTakenOff", t.delistNotTakenOff)
      .i64("heldByValve", t.delistHeldByValve)
      .msg("delist");
}

}  // namespace

bool delistValveHolds(std::int64_t toDelist, std::int64_t recorded) {
  return toDelist > kDelistValveMinCount && toDelist * 100 > recorded * kDelistValvePercent;
}

void offMarket(const Settings& settings, MarketSession& uuClient, const Matches& matches, PriceMemory& memory,
               RunReport& report, Tally& tally) {
  if (!settings.delistGone) return;
  if (!matches.buffReadWhole) {
    say("Buff的在售订单没有完整读取，本次不下架任何饰品");
    logger().info().str("why", "buff read in part").msg("delist skipped");
    return countLine(tally);
  }
  const auto toDelist = static_cast<std::int64_t>(matches.goneItems.size());
  const std::size_t count = batchCount(matches.goneItems.size(), youpin::kBatchSize);
  if (delistValveHolds(toDelist, matches.recordedOnSale)) {
    sayf(
        "Buff上已不在售的本程序在售饰品有{}件，超过本程序在悠悠有品在售记录{}件的一半且多于{}件，更可能是Buff读取异常"
        "（故障或未登录）而不是都卖掉了：本次不下架任何饰品，请检查Buff上的在售列表",
        toDelist, matches.recordedOnSale, kDelistValveMinCount);
    logger().error().i64("toDelist", toDelist).i64("recorded", matches.recordedOnSale).msg("delist valve");
    tally.delistHeldByValve = toDelist;
    tally.note(Outcome::DelistTrouble);
    reportHeldBack(report, RowList::Delist, 0, kDelistValveNote);
    return countLine(tally);
  }
  for (std::size_t idx = 0; idx < count; ++idx) {
    const RowRange rows = batchRows(report, RowList::Delist, idx);
    const std::span<const std::int64_t> ids = batchOf(matches.goneItems, idx, youpin::kBatchSize);
    const auto size = static_cast<std::int64_t>(ids.size());
    const auto number = static_cast<std::int64_t>(idx + 1);
    // What the next run must know is on disk first; a memory that cannot record it sends nothing more.
    if (!markPending(memory, report.rows(rows))) {
      holdBackUnrecorded(report, RowList::Delist, idx, tally);
      break;
    }
    MarketCall call = uuClient.newCall();
    call.setJsonBody(OffShelf{.ids = std::vector<std::int64_t>(ids.begin(), ids.end())});
    report.sending(rows);
    const MarketReply reply = call.perform("PUT", uuClient.origin() + std::string(youpin::kOffShelfPath));
    if (reply.error) {
      report.write(rows, number, kOutcomeFailed, "没有收到回复：" + *reply.error);
      sayf("批量下架第{}批{}个饰品失败，没有收到回复:{}", number, size, oneLine(*reply.error));
      logger().error().i64("idx", number - 1).str("error", *reply.error).msg("delist error");
    } else {
      logger().info().str("respStr", reply.body).msg("response");
      const std::string msg = readString(jsonGet(reply.body, youpin::kMsg));
      if (accepted(reply)) {
        report.write(rows, number, kOutcomeDone, msg);
        rememberDelisted(memory, report.rows(rows));
        tally.delistedOk += size;
        sayf("第{}批{}个饰品下架成功", number, size);
        logger().info().i64("idx", number - 1).i64("okCount", size).msg("delisted");
      } else {
        report.write(rows, number, kOutcomeFailed, msg.empty() ? reply.body : msg);
        sayf("第{}批{}个饰品下架失败:{}", number, size, oneLine(msg.empty() ? reply.body : msg));
        logger().error().i64("idx", number - 1).str("resp", reply.body).msg("delist error");
      }
    }
    if (reply.error || !accepted(reply)) {
      tally.delistFailedBatches += 1;
      tally.delistFailedItems += size;
      tally.note(Outcome::DelistTrouble);
    }
    uuClient.pause(intervalPause(settings.interval));
  }
  countLine(tally);
}

#include "stages/preview.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "market/youpin_api.h"
#include "run/run_report.h"
#include "stages/batches.h"
#include "stages/config.h"
#include "stages/off_market.h"
#include "text/money.h"

namespace {

std::string describe(const MatchRow& r) {
  std::string out = fmt::format("资产ID:{}", r.assetId);
  if (!r.name.empty()) out += fmt::format(" 名称:{}", oneLine(r.name));
  if (!r.priced) return out;
  return out + fmt::format(" Buff价格:{} 新价格:{}", shortestPlain(r.buffPrice), shortestPlain(r.newPrice));
}

struct Planned {
  std::int64_t count = 0;
  double value = 0;
};

// One batch stage: its rows in the batches the stage would cut, through the same quota gate.
Planned planStage(const Settings& settings, const Tally& tally, RunReport& report, RowList list) {
  const std::size_t count = batchCount(report.rows(list).size(), youpin::kBatchSize);
  Planned planned;
  const std::size_t held = throughGate(count, settings, tally, [&](std::size_t idx) {
    const RowRange batch = batchRows(report, list, idx);
    for (const MatchRow& r : report.rows(batch)) {
      sayf("计划：{} 第{}批 {}", r.action, idx + 1, describe(r));
      planned.count += 1;
      planned.value += r.newPrice;
    }
    report.write(batch, static_cast<std::int64_t>(idx + 1), kOutcomePreview, "");
  });
  const std::string note = quotaNote(settings.maxCount);
  for (std::size_t idx = held; idx < count; ++idx)
    for (const MatchRow& r : report.rows(batchRows(report, list, idx)))
      sayf("计划：{} 第{}批 {} —— 不发送：{}", r.action, idx + 1, describe(r), note);
  reportHeldBack(report, list, held, note);
  return planned;
}

// delistGone: the listings the run would take off sale, each in its batch, and the valve's verdict.
void planDelist(const Settings& settings, const Matches& matches, RunReport& report) {
  if (!settings.delistGone) return;
  if (!matches.buffReadWhole) {
    say("计划：Buff的在售订单没有完整读取，不下架任何饰品");
    return;
  }
  const auto toDelist = static_cast<std::int64_t>(matches.goneItems.size());
  const bool valve = delistValveHolds(toDelist, matches.recordedOnSale);
  const std::size_t count = batchCount(matches.goneItems.size(), youpin::kBatchSize);
  for (std::size_t idx = 0; idx < count; ++idx) {
    const RowRange batch = batchRows(report, RowList::Delist, idx);
    for (const MatchRow& r : report.rows(batch)) {
      std::string line = fmt::format("计划：{} 第{}批 {}", r.action, idx + 1, describe(r));
      if (r.onSalePrice > 0) line += fmt::format(" 在售价格:{}", shortestPlain(r.onSalePrice));
      if (valve) line += fmt::format(" —— 不发送：{}", kDelistValveNote);
      say(line);
    }
    report.write(batch, static_cast<std::int64_t>(idx + 1), valve ? kOutcomeNotSent : kOutcomePreview,
                 valve ? kDelistValveNote : "");
  }
  if (valve)
    sayf("计划：要下架{}件，超过本程序在售记录{}件的一半且多于{}件，不下架任何饰品", toDelist, matches.recordedOnSale,
         kDelistValveMinCount);
  else
    sayf("计划：下架{}件Buff上已不在售的饰品", toDelist);
}

}  // namespace

RunStopped showPlan(const Settings& settings, const Matches& matches, const Tally& tally, RunReport& report) {
  // The plan's prices are the coefficient's: a verbose console says it again above them.
  if (settings.verbose)
    for (const std::string& line : coefficientLines(settings.ratio)) say(line);
  planDelist(settings, matches, report);
  const Planned change = planStage(settings, tally, report, RowList::Change);
  const Planned sell = planStage(settings, tally, report, RowList::Sell);
  // The listings onlyChanged leaves as they are make one line: in a shop that is mirrored often, they
  // are most of it.
  for (const MatchRow& r : report.rows(RowList::Skipped))
    if (r.action != kUnchangedAction) sayf("计划：{} {}", oneLine(r.action), describe(r));
  if (tally.unchangedCount > 0)
    sayf("计划：{} {}件（与本程序上次设置的价格相同，不重新改价，详见运行报告）", kUnchangedAction,
         tally.unchangedCount);
  for (const MatchRow& r : report.rows(RowList::NotOnBuff)) sayf("计划：{} {}", r.action, describe(r));
  const std::string summary =
      fmt::format("预览结果：将改价{}个饰品，上架{}个饰品，新价格合计{:.2f}元。这是预览，没有改价也没有上架任何饰品",
                  change.count, sell.count, change.value + sell.value);
  say(summary);
  logger()
      .info()
      .i64("changeCount", change.count)
      .i64("sellCount", sell.count)
      .f64("value", change.value + sell.value)
      .msg("preview plan");
  return RunStopped{Outcome::Done, shownLine(summary)};
}

#include "stages/preview.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "market/youpin_api.h"
#include "stages/batches.h"
#include "stages/run_report.h"
#include "stages/run_state.h"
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
Planned planStage(const std::vector<MatchRow>& rows) {
  const RunState& s = state();
  const std::size_t count = batchCount(rows.size(), youpin::kBatchSize);
  Planned planned;
  const std::size_t held = throughGate(count, [&](std::size_t idx) {
    const std::span<const MatchRow> batch = batchOf(rows, idx, youpin::kBatchSize);
    for (const MatchRow& r : batch) {
      sayf("计划：{} 第{}批 {}", r.action, idx + 1, describe(r));
      planned.count += 1;
      planned.value += r.newPrice;
    }
    writeRows(batch, static_cast<std::int64_t>(idx + 1), kOutcomePreview, "");
  });
  const std::string note = quotaNote(s.maxCount);
  for (std::size_t idx = held; idx < count; ++idx)
    for (const MatchRow& r : batchOf(rows, idx, youpin::kBatchSize))
      sayf("计划：{} 第{}批 {} —— 不发送：{}", r.action, idx + 1, describe(r), note);
  reportHeldBack(rows, held, note);
  return planned;
}

}  // namespace

RunStopped showPlan() {
  const RunState& s = state();
  const Planned change = planStage(s.changeRows);
  const Planned sell = planStage(s.sellRows);
  for (const MatchRow& r : s.skippedRows) sayf("计划：{} {}", oneLine(r.action), describe(r));
  for (const MatchRow& r : s.notOnBuffRows) sayf("计划：{} {}", r.action, describe(r));
  sayf("预览结果：将改价{}个饰品，上架{}个饰品，新价格合计{:.2f}元。这是预览，没有改价也没有上架任何饰品", change.count,
       sell.count, change.value + sell.value);
  logger()
      .info()
      .i64("changeCount", change.count)
      .i64("sellCount", sell.count)
      .f64("value", change.value + sell.value)
      .msg("preview plan");
  return RunStopped{Outcome::Done, lastLineSaid()};
}

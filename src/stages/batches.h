// The one batch loop that both batch stages (re-pricing and listing) run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "market/market_client.h"
#include "market/records.h"
#include "market/youpin_api.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "text/json_read.h"
#include "text/json_write.h"

// What sets one batch stage apart from the other: the operation, the texts, and how a partial
// success counts. Each format ends in a line feed except `failedFormat`, which has none.
struct BatchKind {
  std::string_view method;   // "PUT" or "POST"
  std::string_view path;     // at uuApiOrigin
  std::string_view doneMsg;  // "Msg" of a batch done whole
  // The formats are checked against their arguments when compiled.
  fmt::format_string<std::size_t> totalFormat;                              // {} items in all
  fmt::format_string<std::size_t, const std::string&> failedFormat;         // batch {}: no reply, error {}
  fmt::format_string<std::size_t, std::int64_t> doneFormat;                 // batch {} of {} items done
  fmt::format_string<std::size_t, std::int64_t, std::string> partlyFormat;  // batch {} of {} partly: {} (Msg)
  fmt::format_string<std::size_t, std::int64_t> countFormat;                // batch {}: {} items done
  // A partial success names how many items were done ("成功<n>件"), and they are counted against
  // the quota; otherwise a partial success counts nothing.
  bool countsPartly = false;
};

inline constexpr BatchKind kPriceChange{"PUT",
                                        youpin::kPriceChangePath,
                                        youpin::kPriceChangeDone,
                                        "待改价的饰品总数: {}\n",
                                        "批量修改第{}批价格失败，错误信息:{}",
                                        "第{}批{}个饰品改价成功\n",
                                        "第{}批{}个饰品部分改价成功:{}\n",
                                        "第{}页协议版改价架成功的总数:{}\n",
                                        false};

inline constexpr BatchKind kListing{"POST",
                                    youpin::kSellPath,
                                    youpin::kSellDone,
                                    "待上架的饰品总数: {}\n",
                                    "批量上架第{}批价格失败，错误信息:{}",
                                    "第{}批{}个饰品自动上架成功\n",
                                    "第{}批{}个饰品部分上架成功:{}\n",
                                    "第{}页协议版上架成功的总数:{}\n",
                                    true};

// What one batch stage works with: the settings (interval, maxCount), the Youpin session, the list of
// the report whose rows stand beside the work list, row for item, the price memory (a batch judged
// done or partly done sets references) and the tally (the quota, the counts, the outcome).
struct BatchRun {
  const Settings& settings;
  MarketSession& uuClient;
  RowList rows;
  PriceMemory& memory;
  RunReport& report;
  Tally& tally;
};

// Sends `items` in batches of youpin::kBatchSize, each with the record `makeBody` makes of it as the
// JSON body, and handles every reply: success, partial success, or the failure sequence and the stop.
// Ends early, without sending, when the quota is used up. The report's rows of `run.rows` stand
// beside `items`, row for item, and say what became of each.
template <typename Item, typename MakeBody>
void runBatches(const BatchKind& kind, const std::vector<Item>& items, BatchRun& run, MakeBody makeBody);

// The quota gate before every batch: open while quotaCount is below maxCount.
bool quotaOpen(const Settings& settings, const Tally& tally);

// Walks `count` batches in sending order through the quota gate: `pass(idx)` for each batch the gate
// lets through, until it closes. Returns the index of the first batch held back (`count` for none).
// The real run and the preview both go through here, so that they hold back the same batches.
template <typename Pass>
std::size_t throughGate(std::size_t count, const Settings& settings, const Tally& tally, Pass pass) {
  for (std::size_t idx = 0; idx < count; ++idx) {
    if (!quotaOpen(settings, tally)) return idx;
    pass(idx);
  }
  return count;
}

// The report's rows of batch `idx` of `list`.
RowRange batchRows(const RunReport& report, RowList list, std::size_t idx);

// Batch `held` and every later one of `list`, which the gate held back, go into the report as not
// sent with `note` (the real run and the preview alike).
void reportHeldBack(RunReport& report, RowList list, std::size_t held, std::string_view note);

// ----- implementation -----

void announceBatches(const BatchKind& kind, std::size_t total);
// Returns true when the batch was sent and its reply judged (a failure ends the run); false, without
// sending, when the price memory could not record its rows as pending (markPending).
bool sendBatch(const BatchKind& kind, BatchRun& run, std::size_t idx, std::int64_t size, MarketCall call);
// The price memory could not be written before batch `first`: that batch and every later one of the
// stage are reported as not sent.
void holdBackUnrecorded(RunReport& report, RowList list, std::size_t first, Tally& tally);
// The gate closed before batch `held`: the gate message, and that batch and every later one are
// reported as not sent.
void holdBack(BatchRun& run, std::size_t held);

template <typename Item, typename MakeBody>
void runBatches(const BatchKind& kind, const std::vector<Item>& items, BatchRun& run, MakeBody makeBody) {
  announceBatches(kind, items.size());
  // One batch at a time is copied into its request: the work list is not cut into copies of itself.
  const std::size_t count = batchCount(items.size(), youpin::kBatchSize);
  // The first batch that was not sent because the price memory could not record it; nothing after
  // it is sent (and, nothing being counted, the gate stays as it was).
  std::size_t unrecorded = count;
  const std::size_t held = throughGate(count, run.settings, run.tally, [&](std::size_t idx) {
    if (unrecorded < count) return;
    const std::span<const Item> batch = batchOf(items, idx, youpin::kBatchSize);
    MarketCall call = run.uuClient.newCall();
    call.setJsonBody(makeBody(std::vector<Item>(batch.begin(), batch.end())));
    if (!sendBatch(kind, run, idx, static_cast<std::int64_t>(batch.size()), std::move(call))) unrecorded = idx;
  });
  if (unrecorded < count) holdBackUnrecorded(run.report, run.rows, unrecorded, run.tally);
  if (held < count) holdBack(run, held);
}

// The pacing pause and the one batch loop that both batch stages (re-pricing and listing) run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_read.h"
#include "json_write.h"
#include "market_client.h"
#include "records.h"
#include "run_state.h"
#include "youpin_api.h"

// Pauses `interval` seconds (the setting of config.txt). A negative interval pauses nothing; one too
// large to count in nanoseconds pauses for the longest time that can be counted.
void pauseInterval();

// One page of a paged read (Buff's orders on sale, the Youpin inventory): announces the page, asks
// for it, and stops the run with `failurePrefix` and the error when no reply arrives. Returns the
// reply's root value, a view into `body`, which receives the reply text.
JsonValue fetchPage(MarketSession& session, const std::string& url, std::string_view announceFormat,
                    std::int64_t page, std::string_view failurePrefix, std::string& body);

// What sets one batch stage apart from the other: the operation, the texts, and how a partial
// success counts. Each format ends in a line feed except `failedFormat`, which has none.
struct BatchKind {
  std::string_view method;        // "PUT" or "POST"
  std::string_view path;          // at uuApiOrigin
  std::string_view doneMsg;       // "Msg" of a batch done whole
  std::string_view totalFormat;   // {} items in all
  std::string_view failedFormat;  // batch {}: no reply, error {}
  std::string_view doneFormat;    // batch {} of {} items done
  std::string_view partlyFormat;  // batch {} of {} items partly done: {} (the Msg)
  std::string_view countFormat;   // batch {}: {} items done
  // A partial success names how many items were done ("成功<n>件"), and they are counted against
  // the quota; otherwise a partial success counts nothing.
  bool countsPartly = false;
};

inline constexpr BatchKind kPriceChange{
    "PUT", youpin::kPriceChangePath, youpin::kPriceChangeDone,
    "待改价的饰品总数: {}\n", "批量修改第{}批价格失败，错误信息:{}",
    "第{}批{}个饰品改价成功\n", "第{}批{}个饰品部分改价成功:{}\n",
    "第{}页协议版改价架成功的总数:{}\n", false};

inline constexpr BatchKind kListing{
    "POST", youpin::kSellPath, youpin::kSellDone,
    "待上架的饰品总数: {}\n", "批量上架第{}批价格失败，错误信息:{}",
    "第{}批{}个饰品自动上架成功\n", "第{}批{}个饰品部分上架成功:{}\n",
    "第{}页协议版上架成功的总数:{}\n", true};

// Sends `items` in batches of youpin::kBatchSize, each with the record `makeBody` makes of it as the
// JSON body, and
// handles every reply: success, partial success, or the failure sequence and the stop-and-wait exit.
// Ends early, without sending, when the quota is used up.
template <typename Item, typename MakeBody>
void runBatches(const BatchKind& kind, const std::vector<Item>& items, MakeBody makeBody);

// ----- implementation -----

void announceBatches(const BatchKind& kind, std::size_t total);
// Returns false when the quota gate closed before the batch and nothing was sent.
bool sendBatch(const BatchKind& kind, std::size_t idx, std::int64_t size, MarketCall call);

template <typename Item, typename MakeBody>
void runBatches(const BatchKind& kind, const std::vector<Item>& items, MakeBody makeBody) {
  announceBatches(kind, items.size());
  const auto batches = cutBatches(items, youpin::kBatchSize);
  for (std::size_t idx = 0; idx < batches.size(); ++idx) {
    MarketCall call = state().uuClient.newCall();
    call.setJsonBody(makeBody(batches[idx]));
    if (!sendBatch(kind, idx, static_cast<std::int64_t>(batches[idx].size()), std::move(call))) return;
  }
}

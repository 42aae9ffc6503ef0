// changeMarket: the matched items already on sale on Youpin get their new prices, in batches of 50.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "console.h"
#include "deploy.h"
#include "pricing_common.h"
#include "run_state.h"
#include "stages.h"
#include "util.h"
#include "youpin_api.h"

namespace {

std::string priceChangeUrl() { return deployment().uuApiOrigin + std::string(youpin::kPriceChangePath); }

}  // namespace

void changeMarket() {
  RunState& s = state();
  sayf("待改价的饰品总数: {}\n", s.changeItems.size());
  const auto batches = cutBatches(s.changeItems, youpin::kBatchSize);
  for (std::size_t idx = 0; idx < batches.size(); ++idx) {
    const std::size_t number = idx + 1;
    const auto size = static_cast<std::int64_t>(batches[idx].size());
    // quotaCount does not change in this stage, so the gate opens for every batch or for none.
    if (quotaReached()) return;

    SellOrders orders;
    orders.Items = batches[idx];
    MarketReply reply = s.uuClient.newCall().setJsonBody(orders).perform("PUT", priceChangeUrl());
    if (reply.error) {
      sayRaw(fmt::format("批量修改第{}批价格失败，错误信息:{}", number, *reply.error));
      waitExit();
    }
    logBatchResponse(reply);

    const std::string msg = batchMsg(reply);
    std::int64_t okCount = 0;
    if (msg == youpin::kPriceChangeDone) {
      sayf("第{}批{}个饰品改价成功\n", number, size);
      s.successCount += size;
      okCount = size;
    } else if (msg.find(youpin::kPartlyDone) != std::string::npos) {
      // Part of the batch was re-priced; the reply does not say which, so none of it is counted.
      sayf("第{}批{}个饰品部分改价成功:{}\n", number, size, msg);
    } else {
      failBatch(reply);
    }
    sayf("第{}页协议版改价架成功的总数:{}\n", number, okCount);
    logBatchCount(idx, okCount);
    pauseInterval();
  }
}

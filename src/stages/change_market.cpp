// changeMarket: the matched items already on sale on Youpin get their new prices, in batches of 50.
#include "stages/change_market.h"

#include "stages/batches.h"

void changeMarket(const Settings& settings, MarketSession& uuClient, const std::vector<SellItem>& changeItems,
                  PriceMemory& memory, RunReport& report, Tally& tally) {
  // quotaCount does not change in this stage, so the gate opens for every batch or for none.
  BatchRun run{settings, uuClient, RowList::Change, memory, report, tally};
  runBatches(kPriceChange, changeItems, run, [](const std::vector<SellItem>& batch) {
    SellOrders orders;
    orders.Items = batch;
    return orders;
  });
}

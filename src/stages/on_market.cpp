// onMarket: the matched items not on sale yet, listed on Youpin in batches of 50 with the listing key.
#include "stages/on_market.h"

#include "stages/batches.h"

void onMarket(const Settings& settings, MarketSession& uuClient, const std::vector<ItemInfo>& sellItems,
              const std::string& listingKey, PriceMemory& memory, RunReport& report, Tally& tally) {
  BatchRun run{settings, uuClient, RowList::Sell, memory, report, tally};
  runBatches(kListing, sellItems, run, [&listingKey](const std::vector<ItemInfo>& batch) {
    onSellItem envelope;
    envelope.GameID = "730";
    envelope.ItemInfos = batch;
    envelope.Key = listingKey;
    return envelope;
  });
}

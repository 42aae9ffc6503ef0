// onMarket: the matched items not on sale yet, listed on Youpin in batches of 50 with the listing key.
#include "stages/on_market.h"

#include <vector>

#include "market/records.h"
#include "stages/batches.h"
#include "stages/run_state.h"

void onMarket() {
  const RunState& s = state();
  runBatches(kListing, s.sellItems, s.sellRows, [&s](const std::vector<ItemInfo>& batch) {
    onSellItem envelope;
    envelope.GameID = "730";
    envelope.ItemInfos = batch;
    envelope.Key = s.listingKey;
    return envelope;
  });
}

// changeMarket: the matched items already on sale on Youpin get their new prices, in batches of 50.
#include "stages/change_market.h"

#include "stages/batches.h"
#include "stages/run_state.h"

void changeMarket() {
  // quotaCount does not change in this stage, so the gate opens for every batch or for none.
  runBatches(kPriceChange, state().changeItems, state().changeRows, [](const std::vector<SellItem>& batch) {
    SellOrders orders;
    orders.Items = batch;
    return orders;
  });
}

// changeMarket: batch re-pricing of the matched items already on sale on Youpin.
#pragma once

#include <vector>

#include "market/market_client.h"
#include "market/records.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"

// Sends `changeItems` in batches through the quota gate; writes what became of each in the report's
// rows (RowList::Change, row for item), sets the price memory's references of the batches done, and
// counts in `tally` (successCount, repricedOk, failedItems, heldByQuota; Problems when a batch was
// done only in part or held back).
void changeMarket(const Settings& settings, MarketSession& uuClient, const std::vector<SellItem>& changeItems,
                  PriceMemory& memory, RunReport& report, Tally& tally);

// onMarket: the matched items not on sale yet, listed on Youpin in batches of 50.
#pragma once

#include <string>
#include <vector>

#include "market/market_client.h"
#include "market/records.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"

// Lists `sellItems` with `listingKey` in batches through the quota gate; writes what became of each in
// the report's rows (RowList::Sell, row for item), sets the price memory's references of the batches
// done, and counts in `tally` (successCount, listedOk, the quotaCount of a partial listing,
// failedItems, heldByQuota; Problems when a batch was done only in part or held back).
void onMarket(const Settings& settings, MarketSession& uuClient, const std::vector<ItemInfo>& sellItems,
              const std::string& listingKey, PriceMemory& memory, RunReport& report, Tally& tally);

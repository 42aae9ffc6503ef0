// offMarket (delistGone): this program's listings on Youpin whose Buff order is gone, taken off sale
// in batches of 50, so that an item sold on Buff cannot be sold a second time on Youpin.
#pragma once

#include <cstdint>

#include "market/market_client.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "stages/inventory.h"

// The safety valve: when the listings to delist are more than kDelistValvePercent percent of this
// program's recorded listings found on sale, and more than kDelistValveMinCount, nothing is delisted
// (a Buff list that reads nearly empty is far likelier an outage or a logged-out reply than a shop
// sold out between two runs).
inline constexpr std::int64_t kDelistValvePercent = 50;
inline constexpr std::int64_t kDelistValveMinCount = 5;

// Whether the valve keeps `toDelist` listings back, of `recorded` found on sale.
bool delistValveHolds(std::int64_t toDelist, std::int64_t recorded);

// With delistGone only (otherwise nothing at all): takes matches.goneItems off sale in batches of
// youpin::kBatchSize, in inventory order, each batch recorded by the price memory before it is sent
// (markPending; none is sent once it cannot be) and a pause of `interval` after each. An accepted
// batch ("Code" 0) turns its rows' entries into delist markers (rememberDelisted); a refused one, or
// one without a reply, is reported and the run goes on. Nothing is sent when Buff's orders were not
// read whole or the valve holds. The quota neither applies nor counts. Writes each row of
// RowList::Delist in the report, and counts delistedOk, delistFailedBatches, delistFailedItems and
// delistHeldByValve in `tally` (Problems for a failed batch or the valve).
void offMarket(const Settings& settings, MarketSession& uuClient, const Matches& matches, PriceMemory& memory,
               RunReport& report, Tally& tally);

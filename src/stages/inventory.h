// uuInventory: the Youpin inventory matched against the Buff prices and sorted into the items to
// re-price and the items to list.
#pragma once

#include <vector>

#include "market/market_client.h"
#include "market/records.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "stages/buff_sale.h"

// The work lists of the batch stages; the report holds their rows, row for row (RowList::Change,
// RowList::Sell).
struct Matches {
  std::vector<SellItem> changeItems;  // on sale on Youpin: re-priced by changeMarket
  std::vector<ItemInfo> sellItems;    // not on sale yet: listed by onMarket
  // delistGone: the commodity ids of this program's listings whose Buff order is gone, taken off
  // sale by offMarket (RowList::Delist); whether Buff's orders were read whole, without which none is
  // judged; and how many of this program's recorded listings the walk found on sale (the safety valve).
  std::vector<std::int64_t> goneItems{};
  bool buffReadWhole = false;
  std::int64_t recordedOnSale = 0;
};

// Walks the inventory page by page and matches each item against `buffPrices`, which it takes: a
// price leaves it as it is matched, and the rest go at the end (no later stage needs them). Every
// match gets its row in `report`: the ones left alone are written at once, those on sale on Youpin
// and no longer on Buff are held. The price guard reads its
// references from `memory` and marks the matched assets seen; with onlyChanged, an item on sale whose
// listing has its new price already (priceUnchanged) is left alone. Counts matchedCount, quotaCount,
// matchedValue, heldByStatus, heldByBadPrice, heldByFloor, heldByGuardCount, notOnBuffCount and
// unchangedCount in `tally`, and marks it YoupinUnreachable when a page could not be read. When the
// inventory was read whole, each Buff order no item matched gets a held row (RowList::NotInYoupin)
// and counts in notInYoupinCount. With delistGone, and Buff's orders read whole, a
// listing on sale that no Buff order has is judged by `memory` (judgeGone): this program's go to
// goneItems (a "下架未生效" one counts in delistNotTakenOff and makes the run's outcome Problems, as a
// listing given up does), the rest keep their row of items no longer on Buff.
Matches uuInventory(const Settings& settings, MarketSession& uuClient, BuffPrices buffPrices, PriceMemory& memory,
                    RunReport& report, Tally& tally);

// uuInventory: the Youpin inventory matched against the Buff prices, each match priced and sorted
// into the items to list and the items to re-price.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "run/price_memory.h"
#include "stages/inventory.h"
#include "stages/paging.h"
#include "text/json_read.h"
#include "text/keyed_hash.h"
#include "text/money.h"

#include "market/youpin_api.h"

namespace {

std::string inventoryPagePath(std::int64_t page) { return youpin::inventoryListPath(page); }

// One inventory item as far as the matching needs it.
struct InventoryItem {
  std::int64_t steamAssetId = 0;
  std::int64_t commodityId = 0;
  std::int64_t templateId = 0;
  std::int64_t status = 0;
  std::string statusInfo;
  std::string name;
  Asset key;  // application "730", context "2", the ids as decimal text
  std::int64_t classId = 0;
  std::int64_t instanceId = 0;
};

// The item's members are read in one walk over it: an inventory page has a hundred items.
InventoryItem readItem(const JsonValue& v) {
  static constexpr std::string_view kFields[] = {
      youpin::kItemSteamAssetId, youpin::kItemCommodityId, youpin::kItemTemplateId, youpin::kItemStatus,
      youpin::kItemStatusInfo,   youpin::kItemClassId,     youpin::kItemInstanceId, youpin::kItemName};
  JsonValue f[std::size(kFields)];
  v.getEach(kFields, f);
  InventoryItem item;
  item.steamAssetId = readInt(f[0]);
  item.commodityId = readInt(f[1]);
  item.templateId = readInt(f[2]);
  item.status = readInt(f[3]);
  item.statusInfo = readString(f[4]);
  item.key.AppID = "730";
  item.key.AssetID = std::to_string(item.steamAssetId);
  item.classId = readInt(f[5]);
  item.instanceId = readInt(f[6]);
  item.key.ClassID = std::to_string(item.classId);
  item.key.InstanceID = std::to_string(item.instanceId);
  item.name = readString(f[7]);
  item.key.ContextID = "2";
  return item;
}

// An inventory entry as far as the walk tells one from another: its Steam asset, class and instance
// ids. Two entries may share an asset id and differ in class or instance (the same asset's entry
// before and after it changed): they are two entries, each matched by its own key.
struct EntryKey {
  std::int64_t asset = 0;
  std::int64_t classId = 0;
  std::int64_t instance = 0;
  bool operator==(const EntryKey&) const = default;
};
struct EntryKeyHash {
  std::size_t operator()(const EntryKey& k) const noexcept {
    char bytes[sizeof k.asset * 3];
    std::memcpy(bytes, &k.asset, sizeof k.asset);
    std::memcpy(bytes + sizeof k.asset, &k.classId, sizeof k.classId);
    std::memcpy(bytes + 2 * sizeof k.asset, &k.instance, sizeof k.instance);
    return KeyedHash{}(std::string_view(bytes, sizeof bytes));
  }
};

// On sale on Youpin: status 10, or the status text says so; status 0 is never on sale.
bool onSaleOnYoupin(const InventoryItem& item) {
  return item.status != youpin::kStatusNotOnSale &&
         (item.status == youpin::kStatusOnSale || item.statusInfo == youpin::kStatusInfoOnSale);
}

// The price this program last set on the asset's listing, as the price memory knows it; 0: not known.
// A price sent whose reply was never recorded leaves it unknown (the entry's price may be that very
// price), and so does a listing taken off sale since.
double lastSetPrice(const PriceMemory& memory, std::int64_t assetId) {
  const auto memo = memory.book.find(assetId);
  if (memo == memory.book.end()) return 0;
  const PriceMemo& m = memo->second;
  return m.price > 0 && m.pending == 0 && m.delisted == 0 ? m.price : 0;
}

// An item as the seller's console names it.
std::string itemName(const std::string& name) {
  return name.empty() ? std::string("没有名称的饰品") : fmt::format("“{}”", oneLine(name));
}

// What the walk needs beside each item.
struct Walk {
  const Settings& settings;
  PriceMemory& memory;
  RunReport& report;
  Tally& tally;
  Matches& matches;
};

// Sorts one matched item by the decision table and counts it against the quota.
void takeMatch(Walk& w, const InventoryItem& item, double buffPrice) {
  const Settings& s = w.settings;
  Tally& t = w.tally;
  const double price = newPrice(buffPrice, s.ratio);
  MatchRow row{.seq = 0,
               .assetId = item.steamAssetId,
               .templateId = item.templateId,
               .commodityId = item.commodityId,
               .name = item.name,
               .buffPrice = buffPrice,
               .newPrice = price,
               .action = {},
               .lastSetPrice = lastSetPrice(w.memory, item.steamAssetId)};
  t.matchedCount += 1;
  // Every match that stays in the table counts against the quota and in the matched value.
  auto count = [&] {
    t.quotaCount += 1;
    t.matchedValue += price;
  };
  markSeen(w.memory, item.steamAssetId);
  const bool toList = item.status == youpin::kStatusNotOnSale;
  const bool toReprice = onSaleOnYoupin(item);
  if (!toList && !toReprice) {
    // Nothing is sent for an item in another state, so no price guard applies: it counts as matched.
    sayf("status:{} statusInfo:{}\n", item.status, oneLine(item.statusInfo));
    if (s.verbose)
      sayf("这件饰品：{}（资产ID:{}），现在不能上架也不能改价，本次不处理", itemName(item.name), item.steamAssetId);
    t.heldByStatus += 1;
    row.action = item.statusInfo.empty() ? fmt::format("不处理：状态{}", item.status)
                                         : fmt::format("不处理：状态{}（{}）", item.status, item.statusInfo);
    w.report.add(RowList::Skipped, std::move(row));
    return count();
  }

  auto leaveAlone = [&](std::string why) {
    row.action = "不处理：" + std::move(why);
    w.report.add(RowList::Skipped, std::move(row));
  };
  // Listing or re-pricing at 0 yuan or below (a Buff order without a price, a coefficient of 0, a
  // price that is not a number) would give the item away: such an item is left alone and not counted.
  if (!(std::isfinite(price) && price > 0)) {
    sayf("饰品(资产ID:{})的buff价格为{}，算出的新价格{}不是大于0的有效价格，不上架也不改价", item.steamAssetId,
         buffPrice, price);
    t.heldByBadPrice += 1;
    return leaveAlone("新价格不是大于0的有效价格");
  }
  // Below the seller's floor: left alone and not counted, like a price that is not above 0.
  if (price < s.minPrice) {
    sayf("饰品(资产ID:{})的新价格{}低于设置的最低价格{}，不上架也不改价", item.steamAssetId, shortestPlain(price),
         shortestPlain(s.minPrice));
    t.heldByFloor += 1;
    return leaveAlone(fmt::format("新价格低于最低价格{}", shortestPlain(s.minPrice)));
  }
  // A sudden cut against the last price this program set for the asset (a Buff price mistyped, a
  // price tool spiralling down, a coefficient edited in haste): left alone and not counted either.
  // An asset without a reference is not held: the floor is its only limit.
  if (s.maxDrop > 0) {
    if (const std::optional<double> ref = priceReference(w.memory, item.steamAssetId);
        ref && heldByGuard(*ref, price, s.maxDrop)) {
      const std::string drop = percentText(dropPercent(*ref, price), s.maxDrop);
      sayf("饰品(资产ID:{})的新价格{}比上次设置的价格{}低{}%，超过maxDrop {}%，不上架也不改价", item.steamAssetId,
           shortestPlain(price), shortestPlain(*ref), drop, shortestPlain(s.maxDrop));
      t.heldByGuardCount += 1;
      noteHeld(
          w.memory,
          HeldItem{
              .assetId = item.steamAssetId, .name = item.name, .lastPrice = *ref, .newPrice = price, .drop = drop});
      return leaveAlone(fmt::format("新价格比上次设置的价格{}低{}%，超过maxDrop {}%", shortestPlain(*ref), drop,
                                    shortestPlain(s.maxDrop)));
    }
  }
  noteReleased(w.memory, item.steamAssetId);

  // onlyChanged: a listing that has this price from this program already is not sent again (until its
  // record is kRefreshAfter old). It is matched all the same, and counts as every match does.
  if (toReprice && s.onlyChanged &&
      priceUnchanged(w.memory, item.steamAssetId, item.commodityId, price, s.remarkText)) {
    row.action = std::string(kUnchangedAction);
    w.report.add(RowList::Skipped, std::move(row));
    t.unchangedCount += 1;
    return count();
  }

  if (toList) {
    row.action = "上架";
    w.report.add(RowList::Sell, std::move(row));
    w.matches.sellItems.push_back(ItemInfo{.AssetID = item.steamAssetId,
                                           .CommodityTemplateID = item.templateId,
                                           .Remark = s.remarkText,
                                           .Charge = price,
                                           .Price = price,
                                           .IsCanLease = false,
                                           .IsCanSold = true});
  } else {
    // Youpin's price change takes the commodity id in both places.
    w.matches.changeItems.push_back(SellItem{.CommodityTemplateID = item.commodityId,
                                             .ID = item.commodityId,
                                             .Charge = price,
                                             .Price = price,
                                             .IsCanLease = false,
                                             .IsCanSold = true,
                                             .Remark = s.remarkText});
    row.action = "改价";
    w.report.add(RowList::Change, std::move(row));
  }
  count();
}

// An item on sale on Youpin whose asset no Buff order on sale has (sold on Buff and awaiting
// delivery, or taken off there): nothing is sent and nothing counted, but the report and the plan
// show it, since selling it twice costs the seller a penalty.
void noteNotOnBuff(Walk& w, const InventoryItem& item) {
  MatchRow row{.seq = 0,
               .assetId = item.steamAssetId,
               .templateId = item.templateId,
               .commodityId = item.commodityId,
               .name = item.name,
               .buffPrice = 0,
               .newPrice = 0,
               .action = std::string(kNotOnBuffAction),
               .priced = false,
               .lastSetPrice = lastSetPrice(w.memory, item.steamAssetId)};
  if (w.matches.buffReadWhole) {
    const double lastSet = row.lastSetPrice;
    switch (judgeGone(w.memory, item.steamAssetId, item.commodityId, item.name)) {
      case GoneListing::NotTakenOff:
        w.tally.delistNotTakenOff += 1;
        w.tally.note(Outcome::DelistTrouble);
        row.action = std::string(kDelistAgainAction);
        [[fallthrough]];
      case GoneListing::Ours:
        if (row.action == kNotOnBuffAction) row.action = std::string(kDelistAction);
        row.onSalePrice = lastSet;
        w.report.add(RowList::Delist, std::move(row));
        w.matches.goneItems.push_back(item.commodityId);
        return;
      case GoneListing::GivenUp:
        row.action = std::string(kDelistGivenUpAction);
        if (!w.memory.newlyGivenUp.empty() && w.memory.newlyGivenUp.back().assetId == item.steamAssetId)
          w.tally.note(Outcome::DelistTrouble);
        break;
      case GoneListing::NotOurs: break;
    }
  }
  w.report.add(RowList::NotOnBuff, std::move(row));
  w.tally.notOnBuffCount += 1;
}

// Each Buff order left in `buffPrices` after the walk: a row of its own, held until the next write.
void noteNotInYoupin(const BuffPrices& buffPrices, RunReport& report, Tally& tally) {
  const std::size_t before = report.rows(RowList::NotInYoupin).size();
  for (const auto& [key, buffPrice] : buffPrices.sorted()) {
    std::int64_t assetId = 0;
    std::from_chars(key.AssetID.data(), key.AssetID.data() + key.AssetID.size(), assetId);
    report.add(RowList::NotInYoupin, MatchRow{.seq = 0,
                                              .assetId = assetId,
                                              .templateId = 0,
                                              .commodityId = 0,
                                              .name = {},
                                              .buffPrice = buffPrice,
                                              .newPrice = 0,
                                              .action = std::string(kNotInYoupinAction),
                                              .newPriced = false});
    tally.notInYoupinCount += 1;
  }
  const std::size_t after = report.rows(RowList::NotInYoupin).size();
  report.hold({RowList::NotInYoupin, before, after - before}, kOutcomeNotSent, "");
}

}  // namespace

Matches uuInventory(const Settings& settings, MarketSession& uuClient, BuffPrices buffPrices, PriceMemory& memory,
                    RunReport& report, Tally& tally) {
  Matches matches;
  // delistGone judges a listing gone from Buff only when Buff's orders were all read: every page
  // answered and none was cut at the page cap (nothing before this stage marks the tally otherwise).
  matches.buffReadWhole = settings.delistGone && tally.outcome == Outcome::Done;
  Walk w{settings, memory, report, tally, matches};
  // The entries of all pages so far: an entry is matched once, however often pages repeat it.
  std::unordered_set<EntryKey, EntryKeyHash> entries;
  const PagedList inventory{.pagePath = &inventoryPagePath,
                            .announceFormat = "开始获取悠悠有品第{}页数据\n",
                            .failurePrefix = "请求悠悠有品在售订单出错，错误信息:",
                            .totalField = youpin::kTotalCount,
                            .itemsField = youpin::kItemsInfos,
                            .pageSize = youpin::kInventoryPageSize,
                            .unreachable = Outcome::YoupinUnreachable,
                            .showPageCount = settings.verbose};
  // When Buff's orders could not all be read (a page with an error status or without its total),
  // an item missing from them proves nothing: no item is called "no longer on Buff" then.
  const bool buffOrdersComplete = tally.outcome != Outcome::BuffUnreachable;
  const Outcome came = walkPages(uuClient, inventory, settings.interval, [&](const std::vector<JsonValue>& page) {
    bool anyNew = false;
    const std::size_t skippedBefore = report.rows(RowList::Skipped).size();
    const std::size_t notOnBuffBefore = report.rows(RowList::NotOnBuff).size();
    for (const JsonValue& v : page) {
      const InventoryItem item = readItem(v);
      if (!entries.insert({item.steamAssetId, item.classId, item.instanceId}).second) continue;
      anyNew = true;
      const bool onSale = onSaleOnYoupin(item);
      if (settings.delistGone && onSale && recordedListing(memory, item.steamAssetId, item.commodityId))
        matches.recordedOnSale += 1;
      // Each key is looked up once (the entries are told apart by the ids it is made of), so a
      // matched price leaves the map at once and gives its memory back to the walk.
      if (const std::optional<double> buffPrice = buffPrices.take(item.key))
        takeMatch(w, item, *buffPrice);
      else if (buffOrdersComplete && onSale)
        noteNotOnBuff(w, item);
      else if (settings.delistGone && !onSale)
        noteOffSale(memory, item.steamAssetId);
    }
    // The rows of this page that will never be sent have their outcome now. Those of items not on
    // Buff wait for the report's next row of a match, so that a run's report is made and logged
    // where it was before them.
    const std::size_t skippedAfter = report.rows(RowList::Skipped).size();
    const std::size_t notOnBuffAfter = report.rows(RowList::NotOnBuff).size();
    report.write({RowList::Skipped, skippedBefore, skippedAfter - skippedBefore}, 0, kOutcomeNotSent, "");
    report.hold({RowList::NotOnBuff, notOnBuffBefore, notOnBuffAfter - notOnBuffBefore}, kOutcomeNotSent, "");
    return anyNew;
  });
  tally.note(came);
  // The Buff orders no inventory item matched: the report names them when the inventory was read
  // whole (an inventory read in part proves nothing missing).
  if (came == Outcome::Done) noteNotInYoupin(buffPrices, report, tally);
  keepSeen(memory);
  if (settings.onlyChanged) {
    sayf("悠悠有品上有{}件在售饰品的价格与本程序上次设置的相同，本次不重新改价", tally.unchangedCount);
    logger().info().i64("unchanged", tally.unchangedCount).msg("unchanged");
  }
  // No later stage asks Buff's prices again: those never matched go now rather than at the end of
  // the run.
  buffPrices = BuffPrices();
  // A plain run's console stays as it was; a run that watches prices, a preview and rounds say it.
  if (tally.notOnBuffCount > 0 && (settings.maxDrop > 0 || settings.preview || settings.everySeconds > 0)) {
    sayf("悠悠有品上有{}件在售饰品在Buff上已不在售，程序不会处理它们（详见运行报告）", tally.notOnBuffCount);
    logger().info().i64("notOnBuff", tally.notOnBuffCount).msg("not on buff");
  }
  return matches;
}

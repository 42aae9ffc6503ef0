// getBuffOnSell: every order the seller has on sale on Buff, page by page, with its price, keyed by
// the Steam item it sells.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "batches.h"
#include "buff_api.h"
#include "buff_sale.h"
#include "console.h"
#include "deploy.h"
#include "json_read.h"
#include "run_state.h"
#include "util.h"

namespace {

std::string onSalePageUrl(std::int64_t page) { return deployment().buffOrigin + buff::onSalePath(page); }

// One order: its price and the key of the item it sells, its members read in one walk. Ids that
// Buff sends as JSON numbers give empty text (string-only reading), so such an order never matches a
// Youpin item; the context id takes any value as text.
struct Order {
  double price = 0;
  Asset key;
};

Order readOrder(const JsonValue& v) {
  static constexpr std::string_view kOrderFields[] = {buff::kOrderPrice, buff::kOrderAssetInfo};
  static constexpr std::string_view kAssetFields[] = {buff::kAssetId, buff::kClassId, buff::kInstanceId,
                                                      buff::kContextId};
  JsonValue order[std::size(kOrderFields)];
  v.getEach(kOrderFields, order);
  JsonValue asset[std::size(kAssetFields)];
  order[1].getEach(kAssetFields, asset);
  Order o;
  o.price = readPrice(order[0]);
  o.key.AppID = "730";
  o.key.AssetID = readString(asset[0]);
  o.key.ClassID = readString(asset[1]);
  o.key.InstanceID = readString(asset[2]);
  o.key.ContextID = readText(asset[3]);
  return o;
}

}  // namespace

void getBuffOnSell() {
  RunState& s = state();
  for (std::int64_t page = 1;; ++page) {
    std::string body;
    const JsonValue root = fetchPage(s.buffClient, onSalePageUrl(page), "开始获取buff第{}页数据\n", page,
                                     "请求buff在售订单出错，错误信息:", body);
    const std::int64_t total = readInt(root.get(buff::kTotalCount));
    const std::vector<JsonValue> orders = readList(root.get(buff::kItems));
    bool anyNew = false;
    for (const JsonValue& v : orders) {
      // Every element counts, whatever it holds.
      s.buffOnSaleCount += 1;
      Order order = readOrder(v);
      // A second order for the same item replaces the first one's price.
      anyNew |= s.buffPrices.insert_or_assign(std::move(order.key), order.price).second;
      s.buffOnSaleTotal += order.price;
    }

    // A page without orders ends the paging even below the total: the shop shrank between two
    // requests, and asking for further pages would only repeat the empty answer. So does a page
    // with nothing on it that an earlier page did not already bring: a market that claims a huge
    // total and answers every page with the same orders would otherwise be paged for ever.
    if (s.buffOnSaleCount >= total || orders.empty() || !anyNew) break;
    pauseInterval();
  }
  sayf("{}上一共有{}个在售饰品\n", deployment().buffHost, s.buffOnSaleCount);
}

// getBuffOnSell: every order the seller has on sale on Buff, page by page, with its price, keyed by
// the Steam item it sells.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console.h"
#include "deploy.h"
#include "json_read.h"
#include "batches.h"
#include "run_state.h"
#include "stages.h"
#include "util.h"

namespace {

constexpr int kBuffPageSize = 100;

std::string onSalePageUrl(std::int64_t page) {
  return deployment().buffOrigin +
         fmt::format("/api/market/sell_order/on_sale?page_num={}&page_size={}&mode=2,5&game=csgo&appid=730", page,
                     kBuffPageSize);
}

// The key of one order. Ids that Buff sends as JSON numbers give empty text (string-only reading),
// so such an order never matches a Youpin item; the context id takes any value as text.
Asset buffKey(const JsonValue& order) {
  Asset key;
  key.AppID = "730";
  key.AssetID = readString(order.get("asset_info.assetid"));
  key.ClassID = readString(order.get("asset_info.classid"));
  key.InstanceID = readString(order.get("asset_info.instanceid"));
  key.ContextID = readText(order.get("asset_info.contextid"));
  return key;
}

}  // namespace

void getBuffOnSell() {
  RunState& s = state();
  for (std::int64_t page = 1;; ++page) {
    sayf("开始获取buff第{}页数据\n", page);
    MarketReply reply = s.buffClient.newCall().perform("GET", onSalePageUrl(page));
    if (reply.error) {
      sayRaw(fmt::format("请求buff在售订单出错，错误信息:{}", *reply.error));
      waitExit();
    }

    const JsonValue root = jsonRoot(reply.body);
    const std::int64_t total = readInt(root.get("data.total_count"));
    const std::vector<JsonValue> orders = readList(root.get("data.items"));
    bool anyNew = false;
    for (const JsonValue& order : orders) {
      // Every element counts, whatever it holds.
      s.buffOnSaleCount += 1;
      const double price = readNumber(order.get("price"));
      // A second order for the same item replaces the first one's price.
      anyNew |= s.buffPrices.insert_or_assign(buffKey(order), price).second;
      s.buffOnSaleTotal += price;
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

// getBuffOnSell: every order the seller has on sale on Buff, page by page, with its price, keyed by
// the Steam item it sells.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "market/buff_api.h"
#include "stages/buff_sale.h"
#include "stages/paging.h"
#include "text/json_read.h"

namespace {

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

// The text a key is kept as: each of the five ids after its length (one byte below 255, else 255 and
// four bytes), so that no two keys give the same text.
void keyText(const Asset& key, std::string& out) {
  out.clear();
  for (const std::string* id : {&key.AppID, &key.AssetID, &key.ClassID, &key.InstanceID, &key.ContextID}) {
    if (id->size() < 255) {
      out += static_cast<char>(id->size());
    } else {
      const auto n = static_cast<std::uint32_t>(id->size());
      out += static_cast<char>(255);
      out.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    out += *id;
  }
}

// The key that keyText wrote as `text`.
Asset keyOf(std::string_view text) {
  Asset key;
  std::size_t at = 0;
  for (std::string* id : {&key.AppID, &key.AssetID, &key.ClassID, &key.InstanceID, &key.ContextID}) {
    if (at >= text.size()) break;
    std::size_t size = static_cast<unsigned char>(text[at++]);
    if (size == 255) {
      std::uint32_t n = 0;
      std::memcpy(&n, text.data() + at, sizeof n);
      at += sizeof n;
      size = n;
    }
    *id = std::string(text.substr(at, size));
    at += size;
  }
  return key;
}

}  // namespace

std::vector<std::pair<Asset, double>> BuffPrices::sorted() const {
  std::vector<std::pair<Asset, double>> all;
  all.reserve(prices_.size());
  for (const auto& [text, price] : prices_) all.emplace_back(keyOf(text), price);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    const std::string &x = a.first.AssetID, &y = b.first.AssetID;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  return all;
}

bool BuffPrices::set(const Asset& key, double price) {
  std::string text;
  keyText(key, text);
  return prices_.insert_or_assign(std::move(text), price).second;
}

std::optional<double> BuffPrices::find(const Asset& key) const {
  std::string text;
  keyText(key, text);
  const auto it = prices_.find(text);
  if (it == prices_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> BuffPrices::take(const Asset& key) {
  std::string text;
  keyText(key, text);
  const auto it = prices_.find(text);
  if (it == prices_.end()) return std::nullopt;
  const double price = it->second;
  prices_.erase(it);
  return price;
}

double& BuffPrices::operator[](const Asset& key) {
  std::string text;
  keyText(key, text);
  return prices_[std::move(text)];
}

BuffPrices getBuffOnSell(const Settings& settings, MarketSession& buffClient, Tally& tally) {
  const PagedList orders{.pagePath = &buff::onSalePath,
                         .announceFormat = "开始获取buff第{}页数据\n",
                         .failurePrefix = "请求buff在售订单出错，错误信息:",
                         .totalField = buff::kTotalCount,
                         .itemsField = buff::kItems,
                         .pageSize = buff::kOnSalePageSize,
                         .unreachable = Outcome::BuffUnreachable,
                         .showPageCount = settings.verbose};
  BuffPrices buffPrices;
  const Outcome came = walkPages(buffClient, orders, settings.interval, [&](const std::vector<JsonValue>& page) {
    bool anyNew = false;
    for (const JsonValue& v : page) {
      // Every element counts, whatever it holds.
      tally.buffOnSaleCount += 1;
      Order order = readOrder(v);
      // A second order for the same item replaces the first one's price.
      anyNew |= buffPrices.set(order.key, order.price);
      tally.buffOnSaleTotal += order.price;
    }
    return anyNew;
  });
  tally.note(came);
  sayf("{}上一共有{}个在售饰品\n", originHost(buffClient.origin()), tally.buffOnSaleCount);
  return buffPrices;
}

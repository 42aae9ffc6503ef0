// The records that travel between the stages and to the market.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

// The identity of one Steam item: the key of the Buff price map.
struct Asset {
  std::string AppID;
  std::string AssetID;
  std::string ClassID;
  std::string InstanceID;
  std::string ContextID;

  bool operator==(const Asset&) const = default;
};

// An item already on sale on Youpin that gets a new price.
struct SellItem {
  std::int64_t CommodityTemplateID = 0;
  std::int64_t ID = 0;
  double Charge = 0;
  double Price = 0;
  bool IsCanLease = false;
  bool IsCanSold = true;
  std::string Remark;  // left out of the JSON when empty
};

// An inventory item to put on sale.
struct ItemInfo {
  std::int64_t AssetID = 0;
  std::int64_t CommodityTemplateID = 0;
  std::string Remark;  // always written
  double Charge = 0;
  double Price = 0;
  bool IsCanLease = false;
  bool IsCanSold = true;
};

// Envelope of one price-change request.
struct SellOrders {
  std::vector<SellItem> Items;
};

// Envelope of one sale request.
struct onSellItem {
  std::string GameID = "730";
  std::vector<ItemInfo> ItemInfos;
  std::string Key;
};

// Envelope of one request that takes listings off sale: their commodity ids, in batch order.
struct OffShelf {
  std::vector<std::int64_t> ids;
};

// The JSON body of a record, or the reason it could not be written (a float that is not a finite
// number): such a body gives no text, so it can never be sent by mistake.
tl::expected<std::string, std::string> toJson(const SellItem& v);
tl::expected<std::string, std::string> toJson(const ItemInfo& v);
tl::expected<std::string, std::string> toJson(const SellOrders& v);
tl::expected<std::string, std::string> toJson(const onSellItem& v);
// {"Ids":"<ids joined by ",">","IsDeleteCommodityCache":1,"IsForceOffline":true}
tl::expected<std::string, std::string> toJson(const OffShelf& v);

// A list goes to the market in consecutive batches of `size` (50 for both batch stages), the last one
// shorter. The number of batches that `n` items make:
inline std::size_t batchCount(std::size_t n, std::size_t size = 50) { return (n + size - 1) / size; }

// Batch `idx` of `items`, as a view: nothing is copied. Empty past the end.
template <typename T>
std::span<const T> batchOf(const std::vector<T>& items, std::size_t idx, std::size_t size = 50) {
  const std::size_t first = idx * size;
  if (first >= items.size()) return {};
  return std::span<const T>(items).subspan(first, std::min(size, items.size() - first));
}

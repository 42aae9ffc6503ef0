// The records and their JSON form: keys in field order, no whitespace, the number and string forms
// that the markets receive.
#include "market/records.h"

#include <cstdint>
#include <optional>

#include "text/json_write.h"

namespace {

// Writes one float field; records the first value that cannot be written.
void floatField(std::string& out, std::string_view key, double v, std::optional<std::string>& error) {
  appendJsonKey(out, key);
  if (!appendJsonFloat(out, v) && !error) error = unsupportedJsonValue(v);
}

// "charge", "price", "IsCanLease" and "IsCanSold", in this order in both records.
void appendPriceAndFlags(std::string& out, double charge, double price, bool lease, bool sold,
                         std::optional<std::string>& error) {
  floatField(out, "charge", charge, error);
  out += ',';
  floatField(out, "price", price, error);
  out += ',';
  appendJsonKey(out, "IsCanLease");
  appendJsonBool(out, lease);
  out += ',';
  appendJsonKey(out, "IsCanSold");
  appendJsonBool(out, sold);
}

void writeSellItem(std::string& out, const SellItem& v, std::optional<std::string>& error) {
  out += '{';
  appendJsonKey(out, "commodityTemplateId");
  appendJsonInt(out, v.CommodityTemplateID);
  out += ',';
  appendJsonKey(out, "id");
  appendJsonInt(out, v.ID);
  out += ',';
  appendPriceAndFlags(out, v.Charge, v.Price, v.IsCanLease, v.IsCanSold, error);
  if (!v.Remark.empty()) {
    out += ',';
    appendJsonKey(out, "remark");
    appendJsonString(out, v.Remark);
  }
  out += '}';
}

void writeItemInfo(std::string& out, const ItemInfo& v, std::optional<std::string>& error) {
  out += '{';
  appendJsonKey(out, "assetId");
  appendJsonInt(out, v.AssetID);
  out += ',';
  appendJsonKey(out, "commodityTemplateId");
  appendJsonInt(out, v.CommodityTemplateID);
  out += ',';
  appendJsonKey(out, "remark");
  appendJsonString(out, v.Remark);
  out += ',';
  appendPriceAndFlags(out, v.Charge, v.Price, v.IsCanLease, v.IsCanSold, error);
  out += '}';
}

// A body that failed gives no text, so it can never be sent by mistake.
tl::expected<std::string, std::string> finish(std::string text, std::optional<std::string> error) {
  if (error) return tl::make_unexpected(std::move(*error));
  return text;
}

}  // namespace

tl::expected<std::string, std::string> toJson(const SellItem& v) {
  std::string out;
  std::optional<std::string> error;
  writeSellItem(out, v, error);
  return finish(std::move(out), std::move(error));
}

tl::expected<std::string, std::string> toJson(const ItemInfo& v) {
  std::string out;
  std::optional<std::string> error;
  writeItemInfo(out, v, error);
  return finish(std::move(out), std::move(error));
}

tl::expected<std::string, std::string> toJson(const SellOrders& v) {
  std::string out;
  std::optional<std::string> error;
  out += "{\"items\":[";
  for (std::size_t i = 0; i < v.Items.size(); ++i) {
    if (i > 0) out += ',';
    writeSellItem(out, v.Items[i], error);
  }
  out += "]}";
  return finish(std::move(out), std::move(error));
}

tl::expected<std::string, std::string> toJson(const onSellItem& v) {
  std::string out;
  std::optional<std::string> error;
  out += '{';
  appendJsonKey(out, "gameId");
  appendJsonString(out, v.GameID);
  out += ',';
  appendJsonKey(out, "itemInfos");
  out += '[';
  for (std::size_t i = 0; i < v.ItemInfos.size(); ++i) {
    if (i > 0) out += ',';
    writeItemInfo(out, v.ItemInfos[i], error);
  }
  out += "],";
  appendJsonKey(out, "key");
  appendJsonString(out, v.Key);
  out += '}';
  return finish(std::move(out), std::move(error));
}

tl::expected<std::string, std::string> toJson(const OffShelf& v) {
  std::string ids;
  for (std::size_t i = 0; i < v.ids.size(); ++i) {
    if (i > 0) ids += ',';
    ids += std::to_string(v.ids[i]);
  }
  std::string out = "{";
  appendJsonKey(out, "Ids");
  appendJsonString(out, ids);
  out += ',';
  appendJsonKey(out, "IsDeleteCommodityCache");
  out += "1,";
  appendJsonKey(out, "IsForceOffline");
  appendJsonBool(out, true);
  return out + "}";
}

// Compact JSON for request bodies: keys in field order, no whitespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records.h"

// A written body, or the reason it could not be written (a non-finite float, for example).
struct JsonText {
  std::string text;
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

JsonText toJson(const SellItem& v);
JsonText toJson(const ItemInfo& v);
JsonText toJson(const SellOrders& v);
JsonText toJson(const onSellItem& v);

// Building blocks, shared with tests.
void appendJsonString(std::string& out, std::string_view text);  // the body string escapes
bool appendJsonFloat(std::string& out, double v);                 // false for NaN/Inf

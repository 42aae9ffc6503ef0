// Compact JSON for request bodies: keys in field order, no whitespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records.h"

// A written body, or nullopt with the reason it could not be written (a non-finite float, for
// example) in `err`.
std::optional<std::string> toJson(const SellItem& v, std::string* err);
std::optional<std::string> toJson(const ItemInfo& v, std::string* err);
std::optional<std::string> toJson(const SellOrders& v, std::string* err);
std::optional<std::string> toJson(const onSellItem& v, std::string* err);

// Building blocks, shared with tests.
void appendJsonString(std::string& out, std::string_view text);  // the body string escapes
bool appendJsonFloat(std::string& out, double v);                // false for NaN/Inf

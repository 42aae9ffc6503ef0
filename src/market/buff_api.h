// The Buff operations the program calls, all on buffClient at buffOrigin: their paths and the reply
// fields it relies on. Keys are matched exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace buff {

// Account user info (GET, no body; "_d" is the current time in seconds, as the web page sends it).
// A reply without data.id means the session is not logged in.
std::string userInfoPath(std::int64_t nowSeconds);
inline constexpr std::string_view kUserId = "data.id";
inline constexpr std::string_view kNickname = "data.nickname";
inline constexpr std::string_view kMobile = "data.mobile";
inline constexpr std::string_view kAllowBuyerBargain = "data.allow_buyer_bargain";       // must be false
inline constexpr std::string_view kForceBuyerSendOffer = "data.force_buyer_send_offer";  // must be true
inline constexpr std::string_view kSteamId = "data.steamid";
inline constexpr std::string_view kTradeUrl = "data.trade_url";
inline constexpr std::string_view kSteamApiKeyState = "data.steam_api_key_state";  // 2: the key is set
inline constexpr std::int64_t kSteamApiKeyOk = 2;
// The page of the account settings that the stop messages point to.
inline constexpr std::string_view kProfilePath = "/user-center/profile";
// The page the Buff session's requests say they come from (its Referer header).
inline constexpr std::string_view kRefererPath = "/market/sell_order/to_deliver?game=csgo";

// Orders on sale (GET, page number from 1, page size 100).
inline constexpr std::int64_t kOnSalePageSize = 100;
std::string onSalePath(std::int64_t page);
inline constexpr std::string_view kTotalCount = "data.total_count";
inline constexpr std::string_view kItems = "data.items";
// Per order: the price, and the Steam item it sells. The ids are JSON strings.
inline constexpr std::string_view kOrderPrice = "price";
inline constexpr std::string_view kOrderAssetInfo = "asset_info";
inline constexpr std::string_view kAssetId = "assetid";
inline constexpr std::string_view kClassId = "classid";
inline constexpr std::string_view kInstanceId = "instanceid";
inline constexpr std::string_view kContextId = "contextid";

}  // namespace buff

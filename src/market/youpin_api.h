// The Youpin operations the program calls, all on uuClient at uuApiOrigin: their paths and the reply
// fields it relies on. Keys are matched exactly: the key reply says "data" where the others say "Data".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace youpin {

// Account user info (GET, no body). A reply without Data.UserId means the session is not logged in.
inline constexpr std::string_view kUserInfoPath = "/api/user/Account/GetUserInfo";
inline constexpr std::string_view kUserId = "Data.UserId";
inline constexpr std::string_view kNickName = "Data.NickName";
inline constexpr std::string_view kMobile = "Data.Mobile";
inline constexpr std::string_view kSteamId = "Data.SteamId";
inline constexpr std::string_view kTransactionUrl = "Data.TransactionUrl";
inline constexpr std::string_view kApiKey = "Data.ApiKey";

// Detection key (GET, the account id in the path). The key is a JSON string.
std::string detectionKeyPath(std::string_view userId);
inline constexpr std::string_view kKey = "data.key";

// Inventory list (GET, page number from 1, page size 100).
inline constexpr std::int64_t kInventoryPageSize = 100;
std::string inventoryListPath(std::int64_t pageIndex, std::int64_t pageSize = kInventoryPageSize);
inline constexpr std::string_view kTotalCount = "Data.TotalCount";
inline constexpr std::string_view kItemsInfos = "Data.ItemsInfos";
// Per inventory item:
inline constexpr std::string_view kItemSteamAssetId = "SteamAssetID";
inline constexpr std::string_view kItemClassId = "ClassId";
inline constexpr std::string_view kItemInstanceId = "InstanceId";
inline constexpr std::string_view kItemStatus = "Status";          // 0: not on sale; 10: on sale
inline constexpr std::string_view kItemStatusInfo = "StatusInfo";  // "出售中": on sale
inline constexpr std::string_view kItemCommodityId = "CommodityId";
inline constexpr std::string_view kItemTemplateId = "TemplateInfo.Id";
inline constexpr std::string_view kItemName = "TemplateInfo.CommodityName";  // may be absent
inline constexpr std::int64_t kStatusNotOnSale = 0;
inline constexpr std::int64_t kStatusOnSale = 10;
inline constexpr std::string_view kStatusInfoOnSale = "出售中";

// Batch price change (PUT, a SellOrders body of at most 50 items).
inline constexpr std::string_view kPriceChangePath = "/api/commodity/Commodity/PriceChangeWithLease";
// Batch sale of inventory (POST, an onSellItem body of at most 50 items and the listing key).
inline constexpr std::string_view kSellPath = "/api/commodity/Inventory/SellInventoryWithLease";
inline constexpr std::size_t kBatchSize = 50;
// Take listings off sale (PUT, at most kBatchSize commodity ids). Youpin publishes nothing of it: this
// is the request the public tools of the field send. The body, keys in this order:
// {"Ids":"<commodity ids as decimal texts joined by ",">","IsDeleteCommodityCache":1,"IsForceOffline":true}.
// The reply says nothing per listing: "Code" 0 means the batch was accepted.
inline constexpr std::string_view kOffShelfPath = "/api/commodity/Commodity/OffShelf";
inline constexpr std::string_view kCode = "Code";

// Batch replies: "Msg" tells the outcome, "error" says why a batch failed.
inline constexpr std::string_view kMsg = "Msg";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kPriceChangeDone = "改价成功";  // the whole batch re-priced
inline constexpr std::string_view kSellDone = "成功";             // the whole batch listed
inline constexpr std::string_view kPartlyDone = "库存不存在";     // contained in Msg: part of the batch done

}  // namespace youpin

// The number of items a partial listing success reports: the digits of the leftmost "成功<digits>件",
// read in decimal; 0 when there is none or it does not fit a signed 64-bit integer.
std::int64_t getSuccessCount(std::string_view msg);
// Whether a partial success's message says that no item of the batch was done: it names a count of
// done items, as "成功<digits>件" or as "<digits>件成功" ("<digits>件改价成功", "<digits>件上架成功"), and
// every count it names is 0. A message that names no such count, or one above 0, does not say so.
bool namesNoneDone(std::string_view msg);

#include "youpin_api.h"

#include <fmt/format.h>

namespace youpin {

std::string detectionKeyPath(std::string_view uuUserID) {
  return fmt::format("/api/youpin/detect/detection/1/{}/0/app", uuUserID);
}

std::string inventoryListPath(std::int64_t pageIndex, std::int64_t pageSize) {
  return fmt::format(
      "/api/commodity/Inventory/GetUserInventoryList?GameId=730&TagsId=&PageIndex={}&PageSize={}"
      "&IsRefresh=true&CommodityName=&closeMessage=true",
      pageIndex, pageSize);
}

}  // namespace youpin

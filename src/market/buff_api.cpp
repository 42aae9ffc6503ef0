/*
 * Builds the two Buff request paths from integers, which need no URL escaping; onSalePath takes
 * its page size from kOnSalePageSize.
 */
#include "market/buff_api.h"

#include <fmt/format.h>

namespace buff {

std::string userInfoPath(std::int64_t nowSeconds) { return fmt::format("/account/api/user/info?_d={}", nowSeconds); }

std::string onSalePath(std::int64_t page) {
  return fmt::format("/api/market/sell_order/on_sale?page_num={}&page_size={}&mode=2,5&game=csgo&appid=730", page,
                     kOnSalePageSize);
}

}  // namespace buff

#pragma once

#include <string>

namespace fakemarket {
// A sample shop: Buff orders and a Youpin inventory with items of every kind (to list, to re-price,
// in another status, unmatched, and one Buff order without a usable price), both accounts in order.
std::string sampleScenario();
}  // namespace fakemarket

#pragma once

#include <string>

namespace fakemarket {
// A sample shop: Buff orders and a Youpin inventory with items of every kind (to list, to re-price,
// in another status, unmatched, and one Buff order without a usable price), both accounts in order.
std::string sampleScenario();
// A large shop for benchmarks: `orders` Buff orders and `items` inventory items, of which `matched`
// are on sale on Buff (half of them to list, half already on sale to re-price).
std::string benchScenario(int orders, int items, int matched);
// A shop for the rounds benchmark: `listings` items on sale on both markets (Youpin's price differs from
// Buff's at first), and from the second walk of Buff's orders to the `rounds`-th, `percent` of them (the
// same pseudo-random choice every time) get a new Buff price as the walk begins.
std::string roundsScenario(int listings, int rounds, int percent);
// The same shop, PERCENT of whose Buff orders still on sale are sold as each walk from the second on
// begins (their prices stay), for the rounds benchmark of delistGone.
std::string soldScenario(int listings, int rounds, int percent);
}  // namespace fakemarket

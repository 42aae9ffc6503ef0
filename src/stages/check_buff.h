// checkBuff: the Buff account is logged in and fit for selling through this program.
#pragma once

#include <string>

#include "market/market_client.h"

// Asks Buff for the account behind the session; returns its SteamID (buffSteamID). A verbose console
// hears of a request that got no reply as a fault of the network.
std::string checkBuff(MarketSession& buffClient, bool verbose = false);

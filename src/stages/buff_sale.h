// getBuffOnSell: every order the seller has on sale on Buff, with its price (buffPrices).
#pragma once

#include <unordered_map>

#include "market/market_client.h"
#include "market/records.h"
#include "stages/config.h"
#include "stages/outcome.h"

// The Buff price of each Steam item on sale there.
using BuffPrices = std::unordered_map<Asset, double, AssetHash>;

// Reads every page of the seller's orders on sale; counts them and their value in `tally`
// (buffOnSaleCount, buffOnSaleTotal) and marks it BuffUnreachable when a page could not be read,
// ListReadInPart when the list was cut off.
BuffPrices getBuffOnSell(const Settings& settings, MarketSession& buffClient, Tally& tally);

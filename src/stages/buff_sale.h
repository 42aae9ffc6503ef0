// getBuffOnSell: every order the seller has on sale on Buff, with its price (buffPrices).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "market/market_client.h"
#include "market/records.h"
#include "run/outcome.h"
#include "run/settings.h"
#include "text/keyed_hash.h"

// The Buff price of each Steam item on sale there, by the item's key (Asset: the application, asset,
// class, instance and context ids). At scale this is the largest thing a run holds, so a key is kept
// as one short text of its five ids, each after its length, instead of five strings: about 100 bytes
// an order instead of 240.
class BuffPrices {
 public:
  // Sets the price of `key`; true when the key was not there yet.
  bool set(const Asset& key, double price);
  // The price of `key`, or nullopt.
  std::optional<double> find(const Asset& key) const;
  // The price of `key`, which leaves the map (the inventory matches each key once), or nullopt.
  std::optional<double> take(const Asset& key);
  // The price of `key`, added at 0 when it is not there (a test sets prices this way).
  double& operator[](const Asset& key);
  std::size_t size() const { return prices_.size(); }
  // Every key and its price, ordered by asset id (as text: shorter first, then by its digits).
  std::vector<std::pair<Asset, double>> sorted() const;
  bool operator==(const BuffPrices&) const = default;

 private:
  std::unordered_map<std::string, double, KeyedHash> prices_;
};

// Reads every page of the seller's orders on sale; counts them and their value in `tally`
// (buffOnSaleCount, buffOnSaleTotal) and marks it BuffUnreachable when a page could not be read,
// ListReadInPart when the list was cut off.
BuffPrices getBuffOnSell(const Settings& settings, MarketSession& buffClient, Tally& tally);

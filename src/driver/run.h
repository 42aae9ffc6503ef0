// One run (or round): everything it makes, from its settings to its report. The driver makes one at
// the start of a run and drops it at the end, so that nothing leaks from one round into the next;
// each stage takes the parts it reads and returns or fills the parts it makes.
#pragma once

#include <ctime>
#include <string>

#include "market/market_client.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "stages/inventory.h"

struct Run {
  // A run whose report writes no file (a stage tested in process).
  Run();
  // A run started at `start`, with its report (in a day folder with `dayFolder`).
  Run(std::time_t start, bool dayFolder);

  // Makes both sessions anew with `options` (the proxy config.txt names), before their first request.
  void makeSessions(const SessionOptions& options);

  Settings settings;  // readConfig

  // The sessions: setBuffClient; setUUClient and checkYoupin. Each says on the console and in the log
  // when its market asks to slow down, and counts the 429 replies (the driver slows the rounds).
  MarketSession buffClient;
  MarketSession uuClient;

  // The identities.
  std::string uuToken;      // setUUClient
  std::string buffSteamID;  // checkBuff
  std::string uuUserID;     // checkYoupin
  std::string uuSteamID;    // checkYoupin
  std::string listingKey;   // getKey

  Matches matches;          // uuInventory: changeItems, sellItems
  Tally tally;              // the counters, from getBuffOnSell on
  PriceMemory priceMemory;  // read before uuInventory, kept up to date by the batch stages
  RunReport report;         // its rows: uuInventory; their outcomes: the batch stages, the preview, a stop

  // What the run came to, and the stop line when it stopped (the driver).
  Outcome outcome = Outcome::Done;
  std::string stopReason;
};

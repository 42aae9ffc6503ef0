// One run (or round): everything it makes, from its settings to its report. The driver makes one when
// readConfig has read the settings and drops it at the end, so that nothing leaks from one round into
// the next; each stage takes the parts it reads and returns or fills the parts it makes.
#pragma once

#include <ctime>
#include <string>

#include "core/deploy.h"
#include "market/market_client.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "stages/inventory.h"

struct Run {
  // A run whose report writes no file (a stage tested in process), its sessions made for `where`
  // with `sessions`.
  explicit Run(const Deployment& where = defaultDeployment(), const SessionOptions& sessions = {});
  // A run started at `start` with what readConfig read, its report (in a day folder with
  // `dayFolder`), and its sessions made for `where` with `sessions` (the proxy config.txt names).
  Run(std::time_t start, bool dayFolder, Settings read, const Deployment& where, const SessionOptions& sessions);

  // Where the markets are, and what the sessions trust: read once at start-up.
  const Deployment deployment;
  Settings settings;  // readConfig

  // The sessions, made once with the run: setBuffClient; setUUClient and checkYoupin. Each has its
  // market's origin (Buff's, Youpin's API) and the deployment's trusted roots; each says on the
  // console and in the log when its market asks to slow down (the listener the run adds to its
  // options), and counts the 429 replies (the driver slows the rounds).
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

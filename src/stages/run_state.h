// The run state: everything one stage hands on to a later one. One instance per process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/market_client.h"
#include "market/notify.h"
#include "market/records.h"
#include "stages/outcome.h"
#include "stages/price_memory.h"
#include "stages/run_report.h"

struct RunState {
  // Settings (readConfig).
  std::int64_t interval = 0;
  double ratio = 0;
  std::int64_t maxCount = 0;
  std::string remarkText;
  double minPrice = 0;                      // the price floor in yuan; 0: none
  bool preview = false;                     // read and show the plan, change nothing
  std::int64_t everySeconds = 0;            // rounds: seconds from one round's start to the next; 0: one run
  std::vector<NotifyTarget> notifyTargets;  // where the outcome goes; empty: nowhere
  bool notifyAlways = false;                // after every run or round, not only after a problem
  bool notifyTest = false;                  // --notify-test: test the targets instead of a run
  double maxDrop = 0;  // the price guard: the largest cut from a price this program set, in percent; 0: none
  std::int64_t keepReportsDays = 0;  // day folders of reports older than this are removed; 0: none is

  // Sessions.
  MarketSession buffClient;
  MarketSession uuClient;
  std::map<std::string, std::string> buffHeaders;  // names exactly as the source spells them

  // Identities.
  std::string uuToken;
  std::string buffSteamID;
  std::string uuUserID;
  std::string uuSteamID;
  std::string listingKey;

  // Prices and work lists.
  std::unordered_map<Asset, double, AssetHash> buffPrices;
  std::vector<SellItem> changeItems;
  std::vector<ItemInfo> sellItems;
  // Every match as the report and the preview show it: changeRows and sellRows beside changeItems
  // and sellItems, item for item; skippedRows for the matches that are sent in neither.
  std::vector<MatchRow> changeRows;
  std::vector<MatchRow> sellRows;
  std::vector<MatchRow> skippedRows;
  // The items on sale on Youpin whose asset no Buff order on sale has: never sent, only shown.
  std::vector<MatchRow> notOnBuffRows;
  // The references of the price guard (a run with maxDrop).
  PriceMemory priceMemory;

  // Run counters: only ever added to.
  std::int64_t buffOnSaleCount = 0;
  double buffOnSaleTotal = 0;
  std::int64_t quotaCount = 0;
  double matchedValue = 0;
  std::int64_t successCount = 0;
  std::int64_t heldByGuardCount = 0;  // matches the price guard left alone
  std::int64_t notOnBuffCount = 0;    // items on sale on Youpin and no longer on sale on Buff

  // What became of the matched items, for the notification (the report has them row by row).
  std::int64_t repricedOk = 0;   // re-priced with success (a partial success: the count it names)
  std::int64_t listedOk = 0;     // listed with success (likewise)
  std::int64_t failedItems = 0;  // sent in a batch that was refused or got no reply
  std::int64_t heldByFloor = 0;  // not sent: the new price is below minPrice
  std::int64_t heldByQuota = 0;  // not sent: the quota held their batches back

  // What the run came to so far (the worst of what it met), and the last line said before a stop.
  Outcome outcome = Outcome::Done;
  std::string stopReason;
};

// Marks the run with `o` unless it already met something worse.
void noteOutcome(Outcome o);

// The process-wide run state.
RunState& state();
// Starts afresh (tests).
void resetState();

// The command line as the process received it (readConfig parses it).
void setCommandLine(int argc, char** argv);
const std::vector<std::string>& commandLine();

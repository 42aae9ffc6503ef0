// What a run (or a round) came to. Each outcome has the exit code a scheduler reads (with --no-wait
// and in rounds) and its words for the console, the log and a notification; and the process's exit codes.
#pragma once

#include <cstdint>
#include <string_view>

// The process's exit codes.
inline constexpr int kExitDone = 0;        // a complete run, or an attended stop after its prompt
inline constexpr int kExitNoCrashLog = 1;  // crash.log could not be made, or standard error not sent to it
inline constexpr int kExitFailure = 2;     // a fault, a failed start-up step, help or a wrong command line
inline constexpr int kExitProblems = 3;    // --notify-test: a target did not get the test message

enum class Outcome {
  Done,             // 0: completed, every batch sent succeeded in full (nothing to do included)
  Problems,         // 3: completed, but a batch succeeded only in part, or the quota held batches back
  ListReadInPart,   // 3: completed, but a market's list was cut off by the page cap of the paging
  Unrecorded,       // 3: the price memory or the report could not be written (later batches unsent)
  DelistTrouble,    // 3: listings gone from Buff stayed on sale on Youpin (valve, failed batch, delist without effect)
  BatchRefused,     // 3: a batch was refused (the run stopped there)
  BadConfig,        // 4: config.txt is missing or invalid
  NeedLoginBuff,    // 5: the Buff export is missing, empty or for another site, or the session expired
  NeedLoginYoupin,  // 5: the same for Youpin
  BuffSetting,      // 6: a Buff account setting is wrong (bargaining, buyer sends first, SteamID, ...)
  YoupinSetting,    // 6: a Youpin account setting is wrong (SteamID, trade link, API key, listing key)
  SteamIdMismatch,  // 6: the two accounts are bound to different SteamIDs
  BuffUnreachable,  // 7: Buff could not be reached, or answered unreadably
  YoupinUnreachable,  // 7: the same for Youpin
  FolderBusy,         // 8: another run holds this folder
};

// The exit code of an outcome.
int exitCodeOf(Outcome o);
// The outcome in words (Chinese), e.g. 需要重新登录悠悠有品.
std::string_view outcomeWords(Outcome o);
// The more serious of two outcomes of one run: the one with the higher exit code (the first on a tie).
Outcome worseOf(Outcome a, Outcome b);

// What a run counts as it goes (for the quota gate, the summary line and the notification), and the
// worst it met without stopping. Only ever added to; the outcome only ever gets worse.
struct Tally {
  // getBuffOnSell
  std::int64_t buffOnSaleCount = 0;  // orders on sale on Buff, every element of every page
  double buffOnSaleTotal = 0;        // their prices in yuan
  // uuInventory
  std::int64_t matchedCount = 0;      // every inventory item a Buff order's asset matched, held ones too
  std::int64_t quotaCount = 0;        // every match, once (onMarket adds what a partial listing names)
  double matchedValue = 0;            // the new prices of those matches
  std::int64_t heldByFloor = 0;       // not sent: the new price is below minPrice
  std::int64_t heldByGuardCount = 0;  // not sent: the price guard
  std::int64_t notOnBuffCount = 0;    // on sale on Youpin and no longer on sale on Buff
  std::int64_t unchangedCount = 0;    // not sent (onlyChanged): the listing has its new price already
  std::int64_t heldByStatus = 0;      // not sent: neither on sale nor ready to list (cooling down, ...)
  std::int64_t heldByBadPrice = 0;    // not sent: the new price is no valid price above 0
  std::int64_t notInYoupinCount = 0;  // Buff orders whose item the Youpin inventory, read whole, lacks
  // changeMarket and onMarket
  std::int64_t successCount = 0;  // sent in a batch done whole
  std::int64_t repricedOk = 0;    // re-priced with success (a partial success: the count it names)
  std::int64_t listedOk = 0;      // listed with success (likewise)
  double repricedValue = 0;       // the new prices of the items re-priced in batches done whole
  double listedValue = 0;         // the new prices of the items listed in batches done whole
  std::int64_t partlyItems = 0;   // sent in batches done only in part
  std::int64_t failedItems = 0;   // sent in a batch that was refused or got no reply
  std::int64_t heldByQuota = 0;   // not sent: the quota held their batches back
  std::int64_t heldByMemory = 0;  // not sent: the price memory could not record their batches first
  // offMarket (delistGone)
  std::int64_t delistedOk = 0;           // taken off sale on Youpin: in a delist batch the market accepted
  std::int64_t delistFailedBatches = 0;  // delist batches refused or without a reply
  std::int64_t delistFailedItems = 0;    // the listings in them
  std::int64_t delistHeldByValve = 0;    // not sent: the safety valve (too many at once)
  std::int64_t delistNotTakenOff = 0;    // listings a delist accepted before that were still on sale
  // The worst outcome met without a stop: a page that could not be read (the paged stages), a batch
  // done only in part or held back by the quota (the batch stages).
  Outcome outcome = Outcome::Done;

  // Marks the run with `o` unless it already met something worse.
  void note(Outcome o);
};

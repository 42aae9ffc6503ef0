// The settings of a run, which readConfig (stages/config.h) fills from the command line and config.txt
// (each key of the file by its row of kSettings, stages/config_file.h).
// Plain values with nothing to define: the one header without a .cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/notify.h"
#include "market/proxy.h"

// The settings of one run, read once by readConfig; every stage takes them by const reference. The
// zero values until readConfig has read them.
struct Settings {
  std::int64_t interval = 0;                // seconds between two pages and after each batch
  double ratio = 0;                         // coefficient applied to every Buff price
  std::int64_t maxCount = 0;                // the quota: at most this many matches are sent
  std::string remarkText;                   // the remark of every item sent
  double minPrice = 0;                      // the price floor in yuan; 0: none
  bool preview = false;                     // read and show the plan, change nothing
  std::int64_t everySeconds = 0;            // rounds: seconds from one round's start to the next; 0: one run
  bool onlyChanged = false;                 // re-price a listing only when its price changed (or once a day)
  bool delistGone = false;                  // take off Youpin the listings this program priced that left Buff
  bool verbose = false;                     // the seller's console: what happened, to what, and what to do next
  std::vector<NotifyTarget> notifyTargets;  // where the outcome goes; empty: nowhere
  bool notifyAlways = false;                // after every run or round, not only after a problem
  bool notifyTest = false;                  // --notify-test: test the targets instead of a run
  double maxDrop = 0;  // the price guard: the largest cut from a price this program set, in percent; 0: none
  std::int64_t keepReportsDays = 0;  // day folders of reports older than this are removed; 0: none is
  // At the start of a run a program log or crash.log larger than this many MiB is moved aside to
  // "<name>.1" and begun afresh; 0: they grow.
  std::int64_t logMaxMiB = 0;
  // The proxy of both markets and the notifications (SessionOptions::proxy): nullopt, the key absent,
  // the environment's; a direct() one, none at all; otherwise this one for everything.
  std::optional<Proxy> proxy;
  // config.txt names a proxy that cannot be used (the run stops): nothing may then go out by another
  // road, the notification included.
  bool proxyUnusable = false;
};

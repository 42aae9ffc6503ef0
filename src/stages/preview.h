// The preview: what the two batch stages would send, shown instead of sending it.
#pragma once

#include "run/outcome.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "run/stop.h"
#include "stages/inventory.h"

// Prints the plan from the report's rows, one line per matched item: with delistGone the listings it
// would take off sale and the safety valve's verdict (matches), then the re-pricing batches, then the
// listing batches, cut and passed through the quota gate (settings.maxCount, tally.quotaCount) as the
// batch stages do, then the items left alone (those onlyChanged does not re-price in one count line),
// then the items on sale on Youpin that are no longer on
// sale on Buff, then one summary line. Every row of the batch stages is written to the report.
// Nothing is sent. Returns how the run ends: Done, with the summary line as the reason; the driver
// ends the run there as at a stop, so that a window opened by double-click stays open.
RunStopped showPlan(const Settings& settings, const Matches& matches, const Tally& tally, RunReport& report);

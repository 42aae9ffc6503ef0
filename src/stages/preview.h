// The preview: what the two batch stages would send, shown instead of sending it.
#pragma once

#include "stages/stop.h"

// Prints the plan, one line per matched item: the re-pricing batches, then the listing batches, cut
// and passed through the quota gate as the batch stages do, then the items left alone, then the items
// on sale on Youpin that are no longer on sale on Buff, then one summary line. Every row goes to the
// run report. Nothing is sent. Returns how the run ends: Done, with the summary line as the reason;
// the driver ends the run there as at a stop, so that a window opened by double-click stays open.
RunStopped showPlan();

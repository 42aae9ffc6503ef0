// The preview: what the two batch stages would send, shown instead of sending it.
#pragma once

// Prints the plan, one line per matched item: the re-pricing batches, then the listing batches, cut
// and passed through the quota gate as the batch stages do, then the items left alone, then the items
// on sale on Youpin that are no longer on sale on Buff. Then one
// summary line and the stop-and-wait exit, so that a window opened by double-click stays open. Every
// row goes to the run report. Nothing is sent.
[[noreturn]] void showPlan();

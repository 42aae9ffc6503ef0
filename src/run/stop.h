// The stop: how a stage ends the run when it cannot go on. The stage says why on the console, then
// throws RunStopped, which only the driver catches (driver/run_driver.h): the driver finishes the
// report, sends the notification and, with someone in front of the program, prompts and waits; in
// rounds or unattended it ends the run or the round with the stop's outcome.
#pragma once

#include <string>

#include "core/console.h"
#include "run/outcome.h"

// The one stop: what the run came to, and why (the stop line, for the notification).
struct RunStopped {
  Outcome outcome;
  std::string reason;
};

// Stops the run with `outcome`; the reason is by default the last line said.
[[noreturn]] void stopRun(Outcome outcome, std::string reason = lastLineSaid());

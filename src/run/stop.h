// The stop: how a stage ends the run when it cannot go on. The stage says why on the console, then
// throws RunStopped, which only the driver catches (driver/run_driver.h): the driver finishes the
// report, sends the notification and, with someone in front of the program, prompts and waits; in
// rounds or unattended it ends the run or the round with the stop's outcome.
#pragma once

#include <string>
#include <string_view>

#include "core/console.h"
#include "run/outcome.h"

// The one stop: what the run came to, and why (the stop line, for the notification).
struct RunStopped {
  Outcome outcome;
  std::string reason;
};

// Stops the run with `outcome` and `reason`, as a rule the line the stage has just said (`shownLine`).
[[noreturn]] void stopRun(Outcome outcome, std::string reason);
// Says `line` and stops the run with `outcome`, that line its reason.
[[noreturn]] void stopSaying(Outcome outcome, std::string_view line);

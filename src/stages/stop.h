// The stop: how a stage ends the run after a failure. With someone in front of the program it is the
// stop-and-wait exit (the prompt, Enter or five minutes, exit code 0); unattended (--no-wait, rounds)
// the stop goes back to the driver, which ends the run or the round with the stop's outcome.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/console.h"
#include "stages/outcome.h"

// Thrown by a stop when stops go back to the driver; the driver catches it.
struct RunStopped {
  Outcome outcome;
};

// Records the outcome and the reason (by default the last line printed), writes the report's pending
// rows, then either prompts, waits for a line on standard input or the time-out and ends the process
// with exit code 0, or (unattended) throws RunStopped. Never returns.
[[noreturn]] void waitExit(Outcome outcome, std::string reason = lastLineSaid());

// Unattended: stops go back to the driver instead of prompting.
void setStopsReturnToDriver(bool on);
bool stopsReturnToDriver();

// Test seams.
namespace testing_seams {
// Replaces what waitExit does after printing the prompt; it must not return (throw instead).
void setStopAction(std::function<void()> f);
// The stop-and-wait time-out (300 s by default).
void setWaitExitTimeout(std::chrono::milliseconds d);
}  // namespace testing_seams

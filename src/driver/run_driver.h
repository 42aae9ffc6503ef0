// The run driver: start-up, the stages in their order, the summary line, rounds; and the one place
// where a stop ends: the report's pending rows, the notification, the prompt and the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pause.h"
#include "driver/run.h"
#include "market/notify.h"
#include "run/outcome.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "run/stop.h"

// What the driver takes besides the command line: the program's own defaults, or a test's seams.
struct DriverOptions {
  // How long an attended stop waits at its prompt for a line on standard input.
  std::chrono::milliseconds waitTimeout = std::chrono::minutes(5);
  // When set, replaces the wait after the prompt (a test that observes the stop in process).
  std::function<void()> stopAction;
  // The local day the price memory takes for today (days since 1970-01-01); 0: the clock's.
  std::int64_t priceMemoryToday = 0;
  // How long one notification may take.
  std::chrono::milliseconds notifyTimeLimit = kNotifyTimeLimit;
  // Every pause of a run: between pages, between batches, between a call's attempts.
  Pause pause = sleepFor;
};

// Installs the reporters for unhandled faults (escaped exceptions, fatal signals): the report goes to
// the current standard error and the process ends with exit code 2.
void installFaultReporters();

// Runs the program: start-up, one run or rounds. Returns the process's exit code.
int runDriver(int argc, char** argv, const DriverOptions& options = {});

// A stage stopped `run`: the outcome and the reason are kept in it and the report's pending rows
// written; with `attended` and no rounds, the seller then hears of it (the notification) and the
// prompt waits (waitExit). Returns true when it prompted: the process then ends with kExitDone.
bool takeStop(Run& run, const RunStopped& stop, bool attended, const DriverOptions& options);
// The attended stop's prompt, then a line on standard input (or its end), or the time-out, which is
// said. Returns the exit code the process ends with, kExitDone.
int waitExit(const DriverOptions& options);

// The most the rounds slow down: the wait before a round is never longer than this many periods.
inline constexpr std::int64_t kMaxRoundSlowDown = 4;
// How many periods (`every`) the next round waits: twice as many as the round that just ended waited
// (`periods`) when a market answered it 429, at most kMaxRoundSlowDown; one again after a round that
// got none.
std::int64_t nextRoundPeriods(std::int64_t periods, bool gotTooManyRequests);

// The summary line of a complete run (without the line break), which names Buff by `buffHost`.
std::string summaryLine(const Tally& tally, const std::string& buffHost);

// The seller's console (verbose): the lines after the summary line that break a complete run down,
// what was done and what was not and why, and where the report (`reportPath`, empty: none made) and
// the log (`logPath`) are. A value counts only what was done.
std::vector<std::string> breakdownLines(const Tally& tally, const Settings& settings, const std::string& reportPath,
                                        const std::string& logPath);

// The seller's console (verbose): the one line an interrupt (`what`) says before the process ends.
std::string interruptLine(const InterruptedReport& found, std::string_view what);

// Whether a run that ended well waits at the prompt before the window closes: only with `verbose`,
// attended (no --no-wait), not in rounds, and when the program was started by a double-click (or a
// shortcut) in Explorer: the console window is the program's own (`consoleProcesses`,
// platform::consoleProcessCount(), is 1) and the Windows shell started it (`startedByShell`,
// platform::startedByShell()). A scheduled task also gets a console of its own, but another parent.
bool waitsInOwnWindow(std::uint32_t consoleProcesses, bool startedByShell, bool verbose, bool unattended, bool rounds);

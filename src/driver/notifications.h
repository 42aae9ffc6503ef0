// Notifications in the run: the outcome of a run or round sent to the seller's targets (config.txt
// keys notify and notifyOn), and the --notify-test check. A notification never changes the run: a
// failed delivery costs one console line naming the service and the host (never the address) and one
// log event, and nothing here stops the run, throws or changes an exit code.
#pragma once

#include <chrono>

#include "driver/run.h"
#include "market/notify.h"
#include "run/outcome.h"
#include "run/settings.h"

// Sends `notice` to every target of `settings` when notifyOn asks for it: after every run or round
// with "always", otherwise only when notice.exitCode is not 0 or the price guard began to hold an
// item. One try per target, in the order of config.txt, each within `timeLimit` (10 s in the
// program), so a round is delayed by at most that per target. False when it was due and no target
// got it.
bool notifyOutcome(const Settings& settings, const RunNotice& notice,
                   std::chrono::milliseconds timeLimit = kNotifyTimeLimit) noexcept;

// The notice of `run`, which came to `outcome`, sent by notifyOutcome: at the end of a run or round,
// or at a stop before its prompt. Then, when the seller heard of it (a target got it, or there is no
// target: the console said it), the items the guard began to hold in the run are marked held in its
// price memory, so that no later run names them again while they stay held.
void notifyRun(Run& run, Outcome outcome, std::chrono::milliseconds timeLimit = kNotifyTimeLimit) noexcept;

// --notify-test: one short test message to every target, one line per target with its result
// (已送达, or 未送达 with the service's own error text), then a closing line. Returns the exit code:
// kExitDone when every target got it, kExitProblems otherwise, or when config.txt sets no target.
int notifyTest(const Settings& settings, std::chrono::milliseconds timeLimit = kNotifyTimeLimit);

// Notifications in the run: the outcome of a run or round sent to the seller's targets (config.txt
// keys notify and notifyOn), and the --notify-test check. A notification never changes the run: a
// failed delivery costs one console line naming the service and the host (never the address) and one
// log event, and nothing here stops the run, throws or changes an exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "market/notify.h"
#include "run/outcome.h"
#include "run/run_report.h"
#include "run/settings.h"

// Sends `notice` to every target of `settings` when notifyOn asks for it: after every run or round
// with "always", otherwise only when notice.exitCode is not 0 or the price guard began to hold an
// item. One try per target, in the order of config.txt, each within `timeLimit` (10 s in the
// program), so a round is delayed by at most that per target. Only through the proxy config.txt
// names: when it names one that cannot be used, one console line says that nothing was sent. False
// when it was due and no target got it. `caBundle`: the trusted roots (Deployment::caBundle).
bool notifyOutcome(const Settings& settings, const RunNotice& notice,
                   std::chrono::milliseconds timeLimit = kNotifyTimeLimit, const std::string& caBundle = {}) noexcept;

// How long a problem that every round meets again goes untold before the seller is reminded of it.
inline constexpr std::chrono::hours kProblemReminderAfter{6};

// One round as the notifications of a series see it.
struct RoundSeen {
  Outcome outcome = Outcome::Done;
  std::string stopReason;                      // the stop line; empty when the round did not stop
  bool guardBegan = false;                     // news, whatever came before: the guard began to hold an item, a
                                               // listing is newly gone from Buff or given up
  std::chrono::system_clock::time_point at{};  // when the round ended
};

// What one round sends.
struct RoundMessage {
  bool send = false;
  std::string note;     // the message's first line: the recovery ("已恢复：…") or a reminder; empty: none
  bool repeat = false;  // not sent: the problem the seller last heard of, met again
};

// The problem a series of rounds is in, so that a problem that lasts is told once: a round whose
// outcome and stop line are those of the round before sends nothing, unless the guard began to hold
// an item or kProblemReminderAfter has passed since the seller last heard of it (a reminder); the
// first clean round after it sends "已恢复" with how long it lasted, with notifyOn: problems too.
// With notifyOn: always every round sends, the recovery's line included. A series that has met no
// problem yet judges a round as a single run is judged.
class ProblemWatch {
 public:
  // What round `r` sends; `always`: notifyOn: always.
  RoundMessage judge(const RoundSeen& r, bool always) const;
  // Round `r` ended having sent `sent`; `heard`: a target got it (or no target is set). A problem no
  // target heard of is sent again by the next round that meets it.
  void remember(const RoundSeen& r, const RoundMessage& sent, bool heard);
  // The listings on sale on Youpin and gone from Buff (`rows`) that no message of the series has
  // named yet; and, once the seller heard of them, those named so far that are still gone.
  std::vector<HeldItem> newlyGone(std::span<const MatchRow> rows) const;
  void rememberGone(std::span<const MatchRow> rows, bool heard);

 private:
  struct Problem {
    Outcome outcome;
    std::string stopReason;
    std::chrono::system_clock::time_point since;                // the end of its first round
    std::optional<std::chrono::system_clock::time_point> told;  // when the seller last heard of it
  };
  std::optional<Problem> problem_;
  std::set<std::pair<std::int64_t, std::int64_t>> goneNamed_;  // asset and commodity ids
};

// "2小时30分钟", "1天3小时", "不到1分钟": how long a problem lasted, to the minute.
std::string lastedText(std::chrono::system_clock::duration d);

// The notice of `run`, which came to `outcome`, sent by notifyOutcome: at the end of a run or round,
// or at a stop before its prompt. With `problems` (the series' watch; a single run's is fresh), it
// decides instead whether the notice goes out, and with what first line, by the round that ended at
// `now`. Then, when the seller heard of it (a target got it, or
// there is no target: the console said it), the items the guard began to hold in the run are marked
// held in its price memory, so that no later run names them again while they stay held.
void notifyRun(Run& run, Outcome outcome, std::chrono::milliseconds timeLimit = kNotifyTimeLimit,
               ProblemWatch* problems = nullptr, std::chrono::system_clock::time_point now = {}) noexcept;

// --notify-test: one short test message to every target, one line per target with its result
// (已送达, or 未送达 with the service's own error text), then a closing line. Returns the exit code:
// kExitDone when every target got it, kExitProblems otherwise, or when config.txt sets no target.
// `caBundle` as notifyOutcome takes it.
int notifyTest(const Settings& settings, std::chrono::milliseconds timeLimit = kNotifyTimeLimit,
               const std::string& caBundle = {});

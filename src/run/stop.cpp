#include "run/stop.h"

void stopRun(Outcome outcome, std::string reason) { throw RunStopped{outcome, std::move(reason)}; }

void stopSaying(Outcome outcome, std::string_view line) {
  say(line);
  stopRun(outcome, shownLine(line));
}

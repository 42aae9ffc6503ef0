#include "run/stop.h"

void stopRun(Outcome outcome, std::string reason) { throw RunStopped{outcome, std::move(reason)}; }

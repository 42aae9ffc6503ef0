// The whole run: start-up, the stages in their order, the summary line.
#pragma once

#include <string>

// Returns the exit code of a complete run (a stopped run ends in waitExit instead).
int runDriver(int argc, char** argv);
// The summary line of a complete run (without the line break).
std::string summaryLine();
// Both accounts must be bound to the same SteamID.
void checkSteamID();

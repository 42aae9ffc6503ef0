// The SteamID cross-check: the stage between the two account checks and the listing key.
#pragma once

#include <string>

// Both accounts must be bound to the same SteamID: stops the run with SteamIdMismatch otherwise.
void checkSteamID(const std::string& buffSteamID, const std::string& uuSteamID);

// The stages of a run, in the order the driver calls them. Each returns after doing its work or
// ends the process through waitExit().
#pragma once

#include <string>

void readConfig();
void setBuffClient();
void checkBuff();
void setUUClient();
void checkYoupin();
void checkSteamID();
void getKey();
void getBuffOnSell();
void uuInventory();
void changeMarket();
void onMarket();

// The whole run: start-up, the stages, the summary line. Returns the exit code of a complete run.
int runDriver(int argc, char** argv);
// The summary line of a complete run (without the line break).
std::string summaryLine();

// What a run (or a round) came to. Each outcome has the exit code a scheduler reads (with --no-wait
// and in rounds) and its words for the console, the log and a notification.
#pragma once

#include <string_view>

enum class Outcome {
  Done,               // 0: completed, every batch sent succeeded in full (nothing to do included)
  Problems,           // 3: completed, but a batch succeeded only in part, or the quota held batches back
  ListReadInPart,     // 3: completed, but a market's list was cut off by the page cap of the paging
  BatchRefused,       // 3: a batch was refused (the run stopped there)
  BadConfig,          // 4: config.txt is missing or invalid
  NeedLoginBuff,      // 5: the Buff export is missing, empty or for another site, or the session expired
  NeedLoginYoupin,    // 5: the same for Youpin
  BuffSetting,        // 6: a Buff account setting is wrong (bargaining, buyer sends first, SteamID, ...)
  YoupinSetting,      // 6: a Youpin account setting is wrong (SteamID, trade link, API key, listing key)
  SteamIdMismatch,    // 6: the two accounts are bound to different SteamIDs
  BuffUnreachable,    // 7: Buff could not be reached, or answered unreadably
  YoupinUnreachable,  // 7: the same for Youpin
  FolderBusy,         // 8: another run holds this folder
};

// The exit code of an outcome.
int exitCodeOf(Outcome o);
// The outcome in words (Chinese), e.g. 需要重新登录悠悠有品.
std::string_view outcomeWords(Outcome o);
// The more serious of two outcomes of one run: the one with the higher exit code (the first on a tie).
Outcome worseOf(Outcome a, Outcome b);

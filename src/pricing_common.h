// Pieces shared by the pricing and listing stages: the pacing pause, the quota gate, and the
// reply handling common to the two batch stages (re-pricing and listing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "market_client.h"

// Pauses `interval` seconds (the setting of config.txt). A negative interval pauses nothing; one too
// large to count in nanoseconds pauses for the longest time that can be counted.
void pauseInterval();

// The quota gate before every batch: true (after printing the gate message) when `quotaCount` has
// reached `maxCount`, so that the stage must end without sending.
bool quotaReached();

// Logs a batch reply before it is judged ("respStr", message "response").
void logBatchResponse(const MarketReply& reply);

// Logs the count of one batch ("idx" from 0, "okCount", message "okCount").
void logBatchCount(std::size_t idx, std::int64_t okCount);

// The "Msg" text of a batch reply (string-only reading).
std::string batchMsg(const MarketReply& reply);

// The failure sequence of both batch stages: two lines, the error event, the advice, then the
// stop-and-wait exit.
[[noreturn]] void failBatch(const MarketReply& reply);

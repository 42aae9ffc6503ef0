// What the two account checks share: the stop when a user-info reply names no account.
#pragma once

#include <string_view>

#include "market_client.h"

// The user-info reply gave no account id: shows the reply (or, when none arrived, the client's
// error), logs the reply text, explains, and stops the run.
[[noreturn]] void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage,
                                       std::string_view explanation);

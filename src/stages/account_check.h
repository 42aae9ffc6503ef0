// What the account stages share: reading the seller's exports, and the stop when a user-info reply
// names no account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "market/market_client.h"
#include "run/outcome.h"

// The user-info reply gave no account id: shows the reply (or, when none arrived, the client's
// error), logs the reply text, explains, and stops the run (a failure because of the proxy is told
// by proxyFailureLine instead): with `noReply` when no reply arrived (or
// it was an error status, after any retries), else with `noAccount` (the session expired).
// A verbose console first says that a request that got no reply at all is a fault of the network to
// `market`, not an expired session.
[[noreturn]] void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage,
                                       std::string_view explanation, Outcome noReply, Outcome noAccount,
                                       std::string_view market = {}, bool verbose = false);

// For a verbose console, before the lines of a request to `market` that got no reply at all: the
// network, not the session, and what to check.
std::string noReplyLine(std::string_view market);

// For a verbose console: why the text of the export `file` (buff.txt, youpin.txt) is not a browser's
// cookie export of `site`, and how to export; nullopt when it looks like one.
std::optional<std::string> notAnExportLine(std::string_view file, std::string_view text, std::string_view site);
// For a verbose console: a copy of `file` in the working directory whose name got an extension
// too many (buff.txt.txt, as Windows hides the extension), as a line; nullopt when there is none.
std::optional<std::string> misnamedExportLine(const std::string& file);

// When `reply` failed because of its proxy (config.txt's, or the environment's): the line to say,
// naming the proxy (its host and port, and the variable it came from), what failed in Chinese and
// what to check, after one error event with libcurl's text. Nullopt, logging nothing, for any other
// reply.
std::optional<std::string> proxyFailureLine(const MarketReply& reply);

// The whole export file, or empty text when it cannot be read: a lenient reader by design, since a
// missing or unreadable export gets the same message as an empty one.
std::string readFileOrEmpty(const std::string& path);
// An export that must hold something (buff.txt, youpin.txt): its text without a leading UTF-8
// byte-order mark, or, when it is missing, unreadable or empty (a byte-order mark alone included),
// `emptyMessage` and the stop with `outcome`.
std::string readExportOrStop(const std::string& path, std::string_view emptyMessage, Outcome outcome);

// Notifications: the outcome of a run on the seller's phone, through a chat robot's webhook
// (DingTalk, WeCom, Feishu), Server酱, or any https receiver of the seller's own. This file knows the
// services' addresses, bodies, signatures and replies, and delivers one message to one target; what
// is sent when, and what is printed, is the business of driver/notifications.cpp.
//
// A target's address is a secret (its path, query and fragment hold the token, key or SendKey):
// nothing here puts it into a text that is shown or logged. Only the service's name and the host are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "market/market_client.h"

// The services, told apart by the path of the address (never by its host, so that a receiver on
// 127.0.0.1 or behind the seller's own proxy is recognised as well):
//   DingTalk    ".../robot/send"            (custom robot, ?access_token=...)
//   WeCom       ".../cgi-bin/webhook/send"  (group robot, ?key=...)
//   Feishu      ".../open-apis/bot/v2/hook/<id>" (custom bot, Lark too)
//   ServerChan  a last segment "<SendKey>.send" (Server酱 Turbo and Server酱³)
//   Webhook     any other https address
enum class NotifyService { DingTalk, WeCom, Feishu, ServerChan, Webhook };

// The service's name as the console shows it: 钉钉, 企业微信, 飞书, Server酱, Webhook.
std::string_view serviceName(NotifyService service);

// One configured target.
struct NotifyTarget {
  NotifyService service = NotifyService::Webhook;
  std::string url;     // the address as sent: without its fragment
  std::string host;    // host[:port] in lower case, without user info: all that is ever shown
  std::string secret;  // from the fragment "#secret=..." (DingTalk and Feishu sign with it); never sent
};

// Reads one configured address. Only https:// addresses with a host, in printable ASCII, are taken;
// otherwise the error says why in Chinese, without quoting the address.
tl::expected<NotifyTarget, std::string> parseNotifyTarget(std::string_view address);

// An item the price guard began to hold in a run.
struct HeldItem {
  std::int64_t assetId = 0;
  std::string name;      // the market's name of the item
  double lastPrice = 0;  // the last price this program set for it
  double newPrice = 0;   // the price the run would have set
  std::string drop;      // how far below lastPrice, in percent, as the console shows it ("40")
};

// The outcome of one run or round, as the seller is told it.
struct RunNotice {
  int exitCode = 0;     // the process's exit code for this run or round
  std::string outcome;  // the outcome in words, the message's title: "已完成", "需要重新登录悠悠有品"
  std::int64_t buffCount = 0;  // Buff orders on sale
  double buffValue = 0;        // their value in yuan
  std::int64_t repriced = 0;   // re-priced with success
  std::int64_t listed = 0;     // listed with success
  std::int64_t failed = 0;     // sent in a batch that failed
  std::int64_t heldFloor = 0;  // held back: the new price is below minPrice
  std::int64_t heldGuard = 0;  // held back: the price guard
  std::int64_t heldQuota = 0;  // held back: the quota (maxCount)
  std::int64_t notOnBuff = 0;  // on sale on Youpin and no longer on Buff (nothing sent for them)
  std::string stopReason;      // the stop line when the run stopped; empty otherwise
  std::string reportName;      // the report's file name ("20261216-103000.csv"); empty for none
  std::string localTime;       // "2026-12-16 10:30:00"; empty: the time the message is made
  // In rounds, what the series adds before the facts: a recovery ("已恢复：…") or a reminder of a
  // problem that lasts; empty: nothing.
  std::string roundNote{};
  // The items the guard began to hold in this run; the message names the first few of them.
  std::vector<HeldItem> newlyHeld{};
  // Why the price guard's file could not be read (it was left as it was); empty: nothing to say.
  std::string priceMemoryUnread{};
  // Why the price memory could not be written, and how many items were not sent for it; empty:
  // nothing to say.
  std::string priceMemoryUnwritten{};
  std::int64_t heldMemory = 0;
  // Why the run report could not be written; empty: nothing to say.
  std::string reportUnwritten{};
  // Listings not re-priced because they have their new price already; nullopt without onlyChanged.
  std::optional<std::int64_t> unchanged{};
  // delistGone: the listings taken off sale (nullopt without the key), the delist batches that failed,
  // the listings the safety valve kept on sale, those found on sale after an accepted delist
  // ("下架未生效"), and those left alone after repeated delists without effect (named).
  std::optional<std::int64_t> delisted{};
  std::int64_t delistFailedBatches = 0;
  std::int64_t delistHeldByValve = 0;
  std::int64_t delistNotTakenOff = 0;
  std::vector<HeldItem> delistGivenUp{};
  // Without delistGone: the listings on sale on Youpin newly gone from Buff (each named once).
  std::vector<HeldItem> newlyGone{};
};

// The machine word of an exit code in the generic webhook's body: 0 done, 3 problems, 4 config,
// 5 login, 6 setting, 7 unreachable, 8 busy, anything else failed.
std::string_view outcomeWord(int exitCode);

// One message, for any service.
struct NotifyMessage {
  std::string title;               // "shopmirror：" and the outcome
  std::vector<std::string> lines;  // the body, one fact a line
  bool test = false;               // the --notify-test message
  RunNotice notice;                // the numbers, for the generic webhook's body
};

// The message of a run's outcome. Every text is one line; an address in the stop reason is cut to
// its host; long texts are shortened (a WeCom text holds 2048 bytes).
NotifyMessage outcomeMessage(const RunNotice& notice);
// The short test message of --notify-test.
NotifyMessage testMessage(std::string_view localTime);
// "2026-12-16 10:30:00" for the present moment, local time.
std::string notifyLocalTime();

// What goes on the wire for one target.
struct NotifyRequest {
  std::string url;   // the target's address, with the signature's parameters for DingTalk
  std::string body;  // JSON, or form fields for Server酱
  bool form = false;
};
// The request for `target`; `now` stamps the signatures (DingTalk in ms, Feishu in seconds).
NotifyRequest notifyRequest(const NotifyTarget& target, const NotifyMessage& message,
                            std::chrono::system_clock::time_point now);

// Reads a reply to `target`: delivered, or the service's own error text, or why no reply came. A
// status outside 200..299 is not delivered; DingTalk and WeCom must answer errcode 0, Feishu code 0
// (or, older, StatusCode 0), Server酱 code 0; any 2xx suffices for a generic webhook. A reply body
// quoted in the error is cut to 200 bytes after the address's secrets in it are masked.
tl::expected<void, std::string> judgeReply(const NotifyTarget& target, const MarketReply& reply);

// How long one delivery may take at most, whatever the service does: a notification delays the next
// round by no more than this per target.
inline constexpr std::chrono::milliseconds kNotifyTimeLimit{10'000};

// Sends `message` to `target`: one try on a fresh session, no redirect, the whole request within
// `timeLimit`, at most 64 KB of reply read; the same proxy and trusted roots as the markets (`session`'s
// proxy, as SessionOptions::proxy takes it, and caBundle). Never throws for a failure of the network or the service. An
// error text never holds the address's secrets, even when the service repeats them.
tl::expected<void, std::string> deliver(const NotifyTarget& target, const NotifyMessage& message,
                                        std::chrono::milliseconds timeLimit = kNotifyTimeLimit,
                                        const SessionOptions& session = {});

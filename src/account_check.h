// What the two account checks share: console lines that embed outside text, and the stop when a
// user-info reply names no account.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "console.h"
#include "log.h"
#include "market_client.h"
#include "util.h"

// One console line. The texts embedded in these messages come from outside (reply bodies, error
// texts), so the line end is always added, even when the embedded text ends in one of its own.
inline void sayLine(const std::string& text) { sayRaw(text + "\n"); }

// The user-info reply gave no account id: shows the reply (or, when none arrived, the client's
// error), logs the reply text, explains, and stops the run.
[[noreturn]] inline void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage,
                                              std::string_view explanation) {
  if (reply.status) {
    sayLine(fmt::format("状态码: {} 响应数据: {}", *reply.status, reply.body));
  } else {
    sayLine(fmt::format("请求失败，错误信息:{}", reply.error.value_or("")));
  }
  logger().error().str("resp", reply.body).msg(logMessage);
  sayLine(fmt::format("{}{}", explanation, reply.body));
  waitExit();
}

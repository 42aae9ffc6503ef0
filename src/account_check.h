// What the two account checks share: the stop when a user-info reply names no account.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "console.h"
#include "log.h"
#include "market_client.h"
#include "util.h"

// The user-info reply gave no account id: shows the reply (or, when none arrived, the client's
// error), logs the reply text, explains, and stops the run.
[[noreturn]] inline void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage,
                                              std::string_view explanation) {
  if (reply.status) {
    sayf("状态码: {} 响应数据: {}", *reply.status, reply.body);
  } else {
    sayf("请求失败，错误信息:{}", reply.error.value_or(""));
  }
  logger().error().str("resp", reply.body).msg(logMessage);
  sayf("{}{}", explanation, reply.body);
  waitExit();
}

#include "account_check.h"

#include <fmt/format.h>

#include "console.h"
#include "log.h"
#include "util.h"

void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage, std::string_view explanation) {
  if (reply.status) {
    sayf("状态码: {} 响应数据: {}", *reply.status, oneLine(reply.body));
  } else {
    sayf("请求失败，错误信息:{}", reply.error.value_or(""));
  }
  logger().error().str("resp", reply.body).msg(logMessage);
  sayf("{}{}", explanation, oneLine(reply.body));
  waitExit();
}

#include "stages/account_check.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "stages/stop.h"
#include "text/text.h"

void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage, std::string_view explanation,
                          Outcome noReply, Outcome noAccount) {
  if (reply.status) {
    sayf("状态码: {} 响应数据: {}", *reply.status, oneLine(reply.body));
  } else {
    sayf("请求失败，错误信息:{}", reply.error.value_or(""));
  }
  logger().error().str("resp", reply.body).msg(logMessage);
  sayf("{}{}", explanation, oneLine(reply.body));
  stopRun(reply.error || (reply.status && *reply.status >= 400) ? noReply : noAccount);
}

std::string readFileOrEmpty(const std::string& path) { return platform::readFile(path).value_or(std::string()); }

std::string readExportOrStop(const std::string& path, std::string_view emptyMessage, Outcome outcome) {
  std::string text = readFileOrEmpty(path);
  // Saved again by Notepad, an export starts with a byte-order mark: it reads as it did before.
  text.erase(0, text.size() - withoutByteOrderMark(text).size());
  if (text.empty()) {
    say(emptyMessage);
    stopRun(outcome);
  }
  return text;
}

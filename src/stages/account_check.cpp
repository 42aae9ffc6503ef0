#include "stages/account_check.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "run/stop.h"
#include "text/text.h"

bool tellProxyFailure(const MarketReply& reply) {
  if (!reply.proxyFailure) return false;
  const ProxyFailure& f = *reply.proxyFailure;
  logger().error().str("proxy", f.hostPort).i64("status", f.status).str("error", f.cause).msg("proxy failed");
  if (f.status == 407)
    sayf("代理 {} 拒绝了用户名或密码（407），请检查 config.txt 里代理(proxy)的用户名和密码", f.hostPort);
  else if (f.status != 0)
    sayf("代理 {} 拒绝转发请求（{}），请检查代理的设置，或换一个代理", f.hostPort, f.status);
  else
    sayf("无法连接代理 {}：{}。请确认代理正在运行、config.txt 里代理(proxy)的地址和端口正确", f.hostPort,
         oneLine(f.cause));
  return true;
}

void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage, std::string_view explanation,
                          Outcome noReply, Outcome noAccount) {
  // The market was never reached: the proxy is named, not the market, and the cookies are not blamed.
  if (tellProxyFailure(reply)) stopRun(noReply);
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

#include "stages/account_check.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "run/stop.h"
#include "text/text.h"

namespace {

// libcurl's text as the end of a clause: without its closing full stop.
std::string_view clause(std::string_view cause) {
  cause = trimBlanks(cause);
  while (!cause.empty() && cause.back() == '.') cause.remove_suffix(1);
  return cause;
}

}  // namespace

std::optional<std::string> proxyFailureLine(const MarketReply& reply) {
  if (!reply.proxyFailure) return std::nullopt;
  const ProxyFailure& f = *reply.proxyFailure;
  auto event = logger().error();
  event.str("proxy", f.hostPort);
  if (!f.variable.empty()) event.str("variable", f.variable);
  event.i64("status", f.status).str("error", f.cause).msg("proxy failed");
  // Where the seller wrote the proxy: config.txt, or an environment variable of the system.
  const bool own = f.variable.empty();
  const std::string where = own ? "config.txt 里代理(proxy)" : fmt::format("环境变量 {} 里代理", f.variable);
  // The proxy before a verb: the environment's says which variable.
  const std::string name = own ? f.hostPort + " " : fmt::format("{}（来自环境变量 {}）", f.hostPort, f.variable);
  const std::string why = f.reason.empty() ? std::string(clause(oneLine(f.cause))) : f.reason;
  switch (f.kind) {
    case ProxyFailure::Kind::Credentials:
      return fmt::format("代理 {} 拒绝了用户名或密码{}，请检查{}{}的用户名和密码", f.hostPort,
                         f.status != 0 ? fmt::format("（{}）", f.status) : std::string(), own ? " " : "", where);
    case ProxyFailure::Kind::Refused:
      return fmt::format("代理 {}拒绝转发请求（{}），请检查代理的设置，或换一个代理", name,
                         f.status != 0 ? std::to_string(f.status) : why);
    case ProxyFailure::Kind::TargetUnreachable:
      return fmt::format("代理 {}无法连接到 {}（{}），请稍后再试，或换一个代理", name, f.target, why);
    case ProxyFailure::Kind::Certificate:
      return fmt::format(
          "代理 {} 的证书不受信任，请确认{}{}的地址正确；代理的证书是自己签发的时，把签发它的根证书放进 "
          "SHOPMIRROR_CA_BUNDLE 指定的证书文件",
          f.hostPort, own ? " " : "", where);
    case ProxyFailure::Kind::Unreachable:
      return fmt::format("无法连接代理 {}：{}。请确认代理正在运行、{}的地址和端口正确{}", f.hostPort, why, where,
                         own ? "" : "；不用这个代理时，在 config.txt 里写 proxy: \"\"");
  }
  return std::nullopt;
}

void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage, std::string_view explanation,
                          Outcome noReply, Outcome noAccount) {
  // The market was never reached: the proxy is named, not the market, and the cookies are not blamed.
  if (const std::optional<std::string> line = proxyFailureLine(reply)) stopSaying(noReply, *line);
  if (reply.status) {
    sayf("状态码: {} 响应数据: {}", *reply.status, oneLine(reply.body));
  } else {
    sayf("请求失败，错误信息:{}", reply.error.value_or(""));
  }
  logger().error().str("resp", reply.body).msg(logMessage);
  stopSaying(reply.error || (reply.status && *reply.status >= 400) ? noReply : noAccount,
             fmt::format("{}{}", explanation, oneLine(reply.body)));
}

std::string readFileOrEmpty(const std::string& path) { return platform::readFile(path).value_or(std::string()); }

std::string readExportOrStop(const std::string& path, std::string_view emptyMessage, Outcome outcome) {
  std::string text = readFileOrEmpty(path);
  // Saved again by Notepad, an export starts with a byte-order mark: it reads as it did before.
  text.erase(0, text.size() - withoutByteOrderMark(text).size());
  if (text.empty()) {
    stopSaying(outcome, emptyMessage);
  }
  return text;
}

#include "stages/account_check.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/log.h"
#include "market/session_import.h"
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

std::string noReplyLine(std::string_view market) {
  return fmt::format(
      "{}没有任何回应：这是网络问题，不是会话过期，不用重新导出cookies。请检查这台电脑能否上网；"
      "用代理时，检查 config.txt 里的代理(proxy)或系统的代理设置",
      market);
}

std::optional<std::string> notAnExportLine(std::string_view file, std::string_view text, std::string_view site) {
  const std::string how =
      fmt::format("请登录{}网页后，用浏览器的cookies导出插件按JSON格式导出，原样保存为 {}", site, file);
  switch (exportProblem(text)) {
    case ExportProblem::None: return std::nullopt;
    case ExportProblem::Utf16:
      return fmt::format("{} 是UTF-16编码，程序读不出来：请用记事本打开，选择“另存为”，编码选 UTF-8 后保存", file);
    case ExportProblem::RequestHeader:
      return fmt::format("{} 里是网页请求头里的Cookie一行，不是导出的cookies文件。{}", file, how);
    case ExportProblem::TextBeforeJson:
      return fmt::format("{} 开头有不属于导出内容的文字：文件应以 [ 开头，请删掉第一个 [ 之前的文字", file);
    case ExportProblem::NotJson: return fmt::format("{} 不是JSON格式的cookies导出文件。{}", file, how);
  }
  return std::nullopt;
}

std::optional<std::string> misnamedExportLine(const std::string& file) {
  const std::string misnamed = file + ".txt";
  if (!platform::pathExists(misnamed)) return std::nullopt;
  return fmt::format("找到了 {}：文件名多了一个 .txt（Windows 默认隐藏扩展名），请把它改名为 {}", misnamed, file);
}

void stopWithoutAccountId(const MarketReply& reply, std::string_view logMessage, std::string_view explanation,
                          Outcome noReply, Outcome noAccount, std::string_view market, bool verbose) {
  // The market was never reached: the proxy is named, not the market, and the cookies are not blamed.
  if (const std::optional<std::string> line = proxyFailureLine(reply)) stopSaying(noReply, *line);
  if (verbose && !reply.status) say(noReplyLine(market));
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

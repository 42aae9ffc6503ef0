// The configuration stage: config.txt found, decoded and read, the settings filled, and the lines
// and stops that follow from them.
#include "stages/config.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "market/market_client.h"
#include "os/platform.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/stop.h"
#include "text/money.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

// A float as text: the shortest decimal form without exponent; the non-finite values by name.
// "%.2f" as the echo line shows it.
std::string twoDecimals(double v) {
  if (!std::isfinite(v)) return shortestPlain(v);
  return fmt::format("{:.2f}", v);
}

// A setting whose value cannot be used: its line, an error event with the value as the file gave it
// ("invalid <key>"), and the stop.
[[noreturn]] void stopOnSetting(const SettingRow& row, const Refusal& refusal) {
  const std::string line =
      fmt::format(fmt::runtime(row.stopLine), quoteQ(refusal.given), refusal.given, refusal.reason);
  say(line);
  LogEvent event = logger().error();
  if (refusal.number)
    event.f64(row.key, *refusal.number);
  else
    event.str(row.key, refusal.given);
  event.msg(fmt::format("invalid {}", row.key));
  stopRun(Outcome::BadConfig, shownLine(line));
}

[[noreturn]] void configFailed(const std::string& error) {
  logger().error().str("error", error).msg("read config.txt error");
  const std::string line = fmt::format("解析配置文件出错，错误原因: {}\n", error);
  sayRaw(line);
  stopRun(Outcome::BadConfig, shownLine(line));
}

}  // namespace

// ---- config.txt ----

const std::vector<std::string>& configFileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const char* ext :
         {"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv", "env", "ini"}) {
      v.push_back(std::string("config.txt.") + ext);
    }
    v.emplace_back("config.txt");
    return v;
  }();
  return names;
}

std::string configNotFoundText(std::string_view dir) {
  return fmt::format("Config File {} Not Found in {}", quoteQ("config.txt"), quoteQ("[" + std::string(dir) + "]"));
}

std::optional<ConfigText> decodeConfigText(std::string bytes) {
  const auto startsWith = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
  const bool wide = startsWith("\xFF\xFE") || startsWith("\xFE\xFF") || (!bytes.empty() && bytes[0] == '\0') ||
                    (bytes.size() > 1 && bytes[1] == '\0');
  if (wide || isValidUtf8(bytes)) return ConfigText{std::move(bytes), false};
  // A byte-order mark says UTF-8: what breaks it after the mark is damage, not another encoding.
  if (startsWith("\xEF\xBB\xBF")) return std::nullopt;
  std::optional<std::string> utf8 = platform::gbkToUtf8(bytes);
  if (!utf8) return std::nullopt;
  return ConfigText{std::move(*utf8), true};
}

// ---- The stage ----

void readConfig(const CommandLine& cl, Settings& s, std::int64_t minEverySeconds) {
  const std::string* found = nullptr;
  for (const std::string& name : configFileNames()) {
    if (platform::isRegularFile(name)) {
      found = &name;
      break;
    }
  }
  if (found == nullptr) configFailed(configNotFoundText(platform::currentDir()));

  auto bytes = platform::readFile(*found);
  if (!bytes) configFailed(bytes.error().text);
  const std::optional<ConfigText> text = decodeConfigText(std::move(*bytes));
  if (!text) {
    configFailed(
        fmt::format("{0} 既不是 UTF-8 编码也不是 GBK 编码，请用记事本打开 {0}，选择“另存为”，编码选 UTF-8 "
                    "后保存，再重新运行",
                    *found));
  }
  if (text->fromGbk) {
    sayf("{} 不是 UTF-8 编码，已按 GBK 读取；建议另存为 UTF-8", *found);
    logger().info().str("file", *found).msg("config read as GBK");
  }
  const ConfigOptions options{cl.maxCount, cl.every, cl.preview, minEverySeconds};
  const tl::expected<ConfigFile, std::string> read = parseConfigText(text->yaml, options);
  if (!read) configFailed(read.error());

  s = read->settings;
  s.notifyTest = cl.notifyTest;

  sayf("最大上架数量:{} 打开页面时间间隔:{}秒 价格系数{}", s.maxCount, s.interval, twoDecimals(s.ratio));
  logger().info().i64("interval", s.interval).i64("maxCount", s.maxCount).f64("ratio", s.ratio).msg("config");

  // The stops, in their order: the first refused key stops the run.
  std::array<std::size_t, kSettingCount> order{};
  for (std::size_t i = 0; i < kSettingCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [](std::size_t a, std::size_t b) { return kSettings[a].stopOrder < kSettings[b].stopOrder; });
  for (std::size_t i : order)
    if (read->refused[i]) stopOnSetting(kSettings[i], *read->refused[i]);

  // Rounds only once every setting is good: a first run whose config.txt cannot be used stops like
  // a single run, since the series would have no good notification targets to keep.
  s.everySeconds = read->everySeconds;
  if (s.everySeconds > 0) {
    sayf("按计划每{}运行一轮", everyText(s.everySeconds));
    logger().info().i64("everySeconds", s.everySeconds).msg("every");
  }
  if (s.preview) {
    say("预览模式：只读取和显示计划，不会改价，也不会上架任何饰品");
    logger().info().msg("preview");
  }
  if (s.minPrice > 0) {
    sayf("最低价格:{}元，新价格低于它的饰品不上架也不改价", shortestPlain(s.minPrice));
    logger().info().f64("minPrice", s.minPrice).msg("minPrice");
  }
  if (s.maxDrop > 0) {
    sayf(
        "价格保护:新价格比本程序上次为同一饰品设置的价格低超过{}%"
        "的饰品不上架也不改价；确实要降到这个价格时，调高maxDrop或这一次"
        "运行先删除它",
        shortestPlain(s.maxDrop));
    logger().info().f64("maxDrop", s.maxDrop).msg("maxDrop");
  }
  if (s.onlyChanged) {
    sayf("只改变化的价格:在售饰品的新价格与本程序上次成功设置的相同时不再重新改价，每件饰品至少每{}小时重新改价一次",
         std::chrono::duration_cast<std::chrono::hours>(kRefreshAfter).count());
    logger().info().msg("onlyChanged");
  }
  if (s.delistGone) {
    say("下架已售出的饰品:"
        "本程序改过价或上架过的悠悠有品在售饰品，Buff上已不在售时从悠悠有品下架；从没由本程序定价的饰品不会被下架");
    logger().info().msg("delistGone");
  }
  if (s.keepReportsDays > 0) {
    sayf("运行报告:只保留最近{}天的报告文件夹，更早的在运行开始时删除", s.keepReportsDays);
    logger().info().i64("keepReportsDays", s.keepReportsDays).msg("keepReportsDays");
  }
  if (s.logMaxMiB > 0) {
    sayf("日志大小上限:程序日志或crash.log超过{}MiB时，在运行开始时改名为后面加.1的文件，重新开始写", s.logMaxMiB);
    logger().info().i64("logMaxMiB", s.logMaxMiB).msg("logMaxMiB");
  }
  // How many targets, never which: the addresses are secrets.
  if (!s.notifyTargets.empty()) {
    sayf("通知:已设置{}个通知地址，{}", s.notifyTargets.size(),
         s.notifyAlways ? "每次运行结束都发送" : "只在运行没有顺利完成时发送");
    logger()
        .info()
        .i64("targets", static_cast<std::int64_t>(s.notifyTargets.size()))
        .str("notifyOn", s.notifyAlways ? "always" : "problems")
        .msg("notify");
  }
  // The proxy's host and port, never its user or password.
  if (s.proxy && s.proxy->direct()) {
    say("代理:不使用代理，Buff、悠悠有品和通知的请求都直接发送（不管系统设置的代理）");
    logger().info().str("proxy", "").msg("proxy");
  } else if (s.proxy) {
    sayf("代理:Buff、悠悠有品和通知的请求都经由代理 {} 发送{}", s.proxy->hostPort(),
         s.proxy->user.empty() ? "" : "（使用 config.txt 里的用户名和密码）");
    logger().info().str("proxy", s.proxy->hostPort()).str("scheme", s.proxy->scheme).msg("proxy");
  } else if (const auto env = environmentProxy(); env && env->proxy.scheme == "socks5") {
    // As socks5:// libcurl would look the markets' names up on this machine; the sessions take it
    // as socks5h:// (SessionOptions::proxy).
    sayf("代理:环境变量 {} 的 socks5:// 代理 {} 按 socks5h:// 使用，由代理查询市场的域名", env->variable,
         env->proxy.hostPort());
    logger()
        .info()
        .str("proxy", env->proxy.hostPort())
        .str("scheme", "socks5h")
        .str("variable", env->variable)
        .msg("proxy");
  }
}

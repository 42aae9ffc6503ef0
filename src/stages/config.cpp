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
#include "core/local_time.h"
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
// ("invalid <key>"), the `hints` of a verbose console, and the stop.
[[noreturn]] void stopOnSetting(const SettingRow& row, const Refusal& refusal, const std::vector<std::string>& hints) {
  const std::string line =
      fmt::format(fmt::runtime(row.stopLine), quoteQ(refusal.given), refusal.given, refusal.reason);
  say(line);
  for (const std::string& hint : hints) say(hint);
  LogEvent event = logger().error();
  if (refusal.number)
    event.f64(row.key, *refusal.number);
  else
    event.str(row.key, refusal.given);
  event.msg(fmt::format("invalid {}", row.key));
  stopRun(Outcome::BadConfig, shownLine(line));
}

[[noreturn]] void configFailed(const std::string& error, const std::vector<std::string>& hints = {}) {
  logger().error().str("error", error).msg("read config.txt error");
  const std::string line = fmt::format("解析配置文件出错，错误原因: {}\n", error);
  sayRaw(line);
  for (const std::string& hint : hints) say(hint);
  stopRun(Outcome::BadConfig, shownLine(line));
}

// What a verbose console says after the stop on a config.txt the YAML reader refuses: each mistake
// found on its line, or how a line is written.
std::vector<std::string> parseHints(std::string_view yaml) {
  std::vector<std::string> hints;
  for (const ConfigMistake& m : findConfigMistakes(yaml)) hints.push_back(m.text);
  if (hints.empty())
    hints.emplace_back(
        "config.txt 的格式不对：每个设置占一行，写成 名称: 值（英文冒号，冒号后面一个空格，不用Tab键），"
        "可以对照压缩包里的 config.txt 修改");
  return hints;
}

// The start line of a verbose console: the round, or the run, and its local time.
std::string startLine(const RunStart& start, bool rounds) {
  const std::string at = formatTime(localTimeOf(start.at), kClockTime);
  if (start.round > 0 || rounds) return fmt::format("第{}轮开始 {}", std::max<std::int64_t>(start.round, 1), at);
  return "开始运行 " + at;
}

// A key that a line may repeat: a word of letters, digits and underscores, of a sensible length.
bool showableKey(std::string_view key) {
  if (key.empty() || key.size() > 32) return false;
  return std::all_of(key.begin(), key.end(), isKeyCharacter);
}

std::string unknownKeyLine(const UnknownKey& k) {
  const std::string name = showableKey(k.key) ? fmt::format("的 {} ", k.key) : std::string("的设置名");
  std::string line = fmt::format("config.txt 第{}行{}不是本程序认识的设置，是不是写错了？", k.line, name);
  if (const std::optional<std::string_view> near = nearestKey(k.key)) line += fmt::format("最接近的设置是 {}", *near);
  return line;
}

// An integer setting read otherwise than written: what was typed and what the run uses.
std::string lenientLine(const LenientReading& l, std::size_t line, bool mistakeFollows) {
  const bool interval = kSettings[l.row].key == "interval";
  const std::int64_t used = interval && l.used < 0 ? 0 : l.used;
  const char* meaning = interval ? (used == 0 ? "，不暂停" : "") : (used <= 0 ? "，不会上架或改价任何饰品" : "");
  return fmt::format("config.txt 第{}行：{} 写的是 {}，程序按 {}{} 使用{}{}", line, kSettings[l.row].key, l.given, used,
                     interval ? "秒" : "", meaning, mistakeFollows ? "" : "；请写成不小于0的整数");
}

}  // namespace

std::vector<std::string> coefficientLines(double ratio) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("新价格 = Buff价格 × {}（例如Buff价格100元的饰品定价{:.2f}元）", shortestPlain(ratio),
                              newPrice(100, ratio)));
  if (ratio < 0.5 || ratio > 2)
    lines.push_back(
        fmt::format("注意：价格系数{0}不在常用的0.5到2之间，所有饰品都会按Buff价格的{0}倍定价，"
                    "请检查config.txt里的ratio是不是写错了（例如把0.95写成了0.095或95）",
                    shortestPlain(ratio)));
  return lines;
}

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

void readConfig(const CommandLine& cl, Settings& s, std::int64_t minEverySeconds, const RunStart& start) {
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
  // Refused as YAML, the file cannot say verbose as a setting: a line of its own says it.
  if (!read) configFailed(read.error(), asksVerbose(text->yaml) ? parseHints(text->yaml) : std::vector<std::string>{});

  s = read->settings;
  s.notifyTest = cl.notifyTest;

  if (s.verbose && start.at != 0) say(startLine(start, read->everySeconds > 0));
  // A verbose console shows the coefficient in full: 0.095 is not 0.10.
  sayf("最大上架数量:{} 打开页面时间间隔:{}秒 价格系数{}", s.maxCount, s.interval,
       s.verbose ? shortestPlain(s.ratio) : twoDecimals(s.ratio));
  logger().info().i64("interval", s.interval).i64("maxCount", s.maxCount).f64("ratio", s.ratio).msg("config");

  // The stops, in their order: the first refused key stops the run.
  std::array<std::size_t, kSettingCount> order{};
  for (std::size_t i = 0; i < kSettingCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [](std::size_t a, std::size_t b) { return kSettings[a].stopOrder < kSettings[b].stopOrder; });
  const auto stopping = std::find_if(order.begin(), order.end(), [&](std::size_t i) { return read->refused[i]; });
  const std::size_t stopRow = stopping != order.end() ? *stopping : kSettingCount;

  std::vector<std::string> stopHints;
  if (s.verbose) {
    if (ratioUsable(s.ratio))
      for (const std::string& line : coefficientLines(s.ratio)) say(line);
    const std::vector<ConfigMistake> mistakes = findConfigMistakes(text->yaml);
    std::vector<std::size_t> told;  // the lines whose mistake has been said
    auto mistakeOn = [&](std::size_t line) {
      return std::find_if(mistakes.begin(), mistakes.end(), [&](const ConfigMistake& m) { return m.line == line; });
    };
    for (const LenientReading& l : read->lenient) {
      const std::size_t line = read->lines[l.row];
      const auto mistake = mistakeOn(line);
      say(lenientLine(l, line, mistake != mistakes.end()));
      if (mistake != mistakes.end()) {
        say(mistake->text);
        told.push_back(line);
      }
    }
    for (const UnknownKey& k : read->unknownKeys) say(unknownKeyLine(k));
    for (const ConfigMistake& m : mistakes) {
      if (std::find(told.begin(), told.end(), m.line) != told.end()) continue;
      // The stopping key's mistake follows its stop line.
      if (stopRow < kSettingCount && m.line == read->lines[stopRow])
        stopHints.push_back(m.text);
      else
        say(m.text);
    }
  }
  if (stopRow < kSettingCount) stopOnSetting(kSettings[stopRow], *read->refused[stopRow], stopHints);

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

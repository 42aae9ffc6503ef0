// config.txt's YAML as the reader takes it, text by text: the settings it gives or the stop it makes,
// for the texts of every config test and the corners of YAML. Pure, so it runs on both systems.
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "stages/config_file.h"

namespace {

// What the reader makes of one text: the settings that differ from their zero values and the
// refusals, or the stop's reason.
std::string readingOf(std::string_view yaml) {
  const tl::expected<ConfigFile, std::string> r = parseConfigText(yaml);
  if (!r) return "stop: " + r.error();
  const Settings& s = r->settings;
  std::string out;
  auto add = [&out](std::string_view key, const std::string& value) {
    out += fmt::format("{}{}={}", out.empty() ? "" : " ", key, value);
  };
  auto number = [](double v) { return fmt::format("{}", v); };
  if (s.interval != 0) add("interval", std::to_string(s.interval));
  if (s.ratio != 0 || std::signbit(s.ratio)) add("ratio", number(s.ratio));
  if (s.maxCount != 0) add("maxCount", std::to_string(s.maxCount));
  if (!s.remarkText.empty()) add("desc", "[" + s.remarkText + "]");
  if (s.minPrice != 0) add("minPrice", number(s.minPrice));
  if (s.preview) add("preview", "true");
  if (r->everySeconds != 0) add("every", std::to_string(r->everySeconds));
  if (s.onlyChanged) add("onlyChanged", "true");
  for (const NotifyTarget& t : s.notifyTargets) add("notify", "[" + t.url + "#" + t.secret + "]");
  if (s.notifyAlways) add("notifyAlways", "true");
  if (s.maxDrop != 0) add("maxDrop", number(s.maxDrop));
  if (s.keepReportsDays != 0) add("keepReportsDays", std::to_string(s.keepReportsDays));
  if (s.logMaxMiB != 0) add("logMaxMiB", std::to_string(s.logMaxMiB));
  if (s.proxy) {
    add("proxy",
        "[" + s.proxy->scheme + "://" + s.proxy->user + ":" + s.proxy->password + "@" + s.proxy->hostPort() + "]");
  }
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (!r->refused[i]) continue;
    const Refusal& f = *r->refused[i];
    add("refused:" + std::string(kSettings[i].key),
        "[" + f.given + "|" + f.reason + "|" + (f.number ? number(*f.number) : "") + "]");
  }
  return out;
}

// The zip's config.txt as it was when these readings were taken.
const char* const kSample = R"yaml(# shopmirror 配置文件（YAML 格式，“#”后面是说明，可以删掉）
# 修改后保存为 UTF-8 编码，文件名必须是 config.txt，和 shopmirror.exe 放在同一个文件夹。

# 每次请求（翻页、每批提交）之后暂停的秒数。太小可能被网站限制，建议不小于 3。
interval: 3

# 价格系数：悠悠有品价格 = Buff 价格 × ratio，四舍五入到 0.01 元。
# 必须是大于 0 的数字。1 表示与 Buff 同价，0.95 表示便宜 5%。请确认后再运行！
ratio: 1

# 数量上限：本次改价 + 上架的总数上限，所有匹配到的饰品都计入。匹配到的饰品数达到或超过这个数时，
# 本次一件也不会改价、也不会上架（提示“已超过设置的最大上架或改价数量”），而不是只处理其中一部分。
# 2000 比 Steam 上 CS2 库存的上限（1000 件）还大，整个库存都能处理。想要一道保险（匹配到的饰品突然变多时
# 什么也不做）时，改成比平时匹配到的饰品数稍大的数。
# 命令行参数 --maxCount=N 会覆盖这里的值。
maxCount: 2000

# 上架/改价时附带的备注，可以留空。
desc: ""

# 最低价格（元）：新价格低于它的饰品不上架也不改价。需要时去掉下一行开头的“#”并改成你的数字。
# minPrice: 5

# 价格保护（百分比）：新价格比本程序上次为同一饰品设置的价格低超过这个百分比时，不上架也不改价，
# 防止 Buff 上输错价格（比如 500 输成 50）被同步过来。需要时去掉下一行开头的“#”。
# 确实要降价时，把数字调高，或这一次运行先在行首加回“#”。
# maxDrop: 30

# 定时轮次：程序不退出，每隔这么久运行一轮（如 30m、2h）。需要时去掉下一行开头的“#”。
# every: 30m
# 只改变化的价格（按轮次运行时推荐）：在售饰品的价格和上次设置的相同时不再重新改价；
# 每件饰品至少每 24 小时重新改价一次，在悠悠有品上手动改过的价格最多 24 小时后会被改回。
# onlyChanged: true

# 预览：true 表示只读取并显示计划（改哪些价、上架哪些饰品、什么价格），不会改价，也不会上架任何饰品。
# 第一次使用请先保持 true，双击运行，核对计划和价格；确认无误后把它改成 false，再运行一次才会真正改价和上架。
preview: true

# 手机通知（可选）：运行没有顺利完成时（比如需要重新登录、上架被拒绝），把结果推送到钉钉、企业微信、飞书或 Server酱。
# 设置方法见 使用说明.txt 第九节。需要时去掉下面一行开头的“#”，换成你自己的地址，再运行 shopmirror.exe --notify-test 试一下。
# notify: https://oapi.dingtalk.com/robot/send?access_token=你的access_token
# 每次运行都想收到通知时，再去掉下一行开头的“#”。
# notifyOn: always

# 运行报告保留的天数：每次正式运行开始时，删除更早的 reports\日期 文件夹里本程序写的报告。
# 不写或 0 表示全部保留。需要时去掉下一行开头的“#”。
# keepReportsDays: 30
)yaml";

struct Reading {
  std::string yaml;
  std::string reading;
};

// Every text below was read the same by the reader before libyaml, except where a comment says what
// it gave: a reason in its own words, or a quote it let stay open.
TEST(ConfigReader, EachTextGivesItsSettingsOrItsStop) {
  // The zip's config.txt with some of its commented lines taken in.
  auto uncommented = [](std::initializer_list<std::string_view> lines) {
    std::string text = kSample;
    for (std::string_view line : lines) text.replace(text.find("# " + std::string(line)), 2 + line.size(), line);
    return text;
  };
  const std::string deep = "desc: " + std::string(20000, '[') + "\n";
  const std::string deepClosed = "desc: " + std::string(3000, '[') + std::string(3000, ']') + "\n";
  const Reading cases[] = {
      // The in-process tests' texts.
      {"interval: 3\nratio: 0.95\nmaxCount: 100\ndesc: 自动上架\n",
       "interval=3 ratio=0.95 maxCount=100 desc=[自动上架]"},
      {"ratio: 1\n", "ratio=1 maxCount=200"},
      {"interval: 3\r\nratio: 0.95\r\nmaxCount: 100\r\ndesc: 自动上架\r\n",
       "interval=3 ratio=0.95 maxCount=100 desc=[自动上架]"},
      {"interval: 3\rratio: 0.95\rmaxCount: 100\rdesc: 自动上架\r",
       "interval=3 ratio=0.95 maxCount=100 desc=[自动上架]"},
      {"", "maxCount=200 refused:ratio=[0||0]"},
      {"# only a comment\n", "maxCount=200 refused:ratio=[0||0]"},
      {"~\n", "maxCount=200 refused:ratio=[0||0]"},
      {"other: 1\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount:\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: ~\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: null\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: NULL\n", "maxCount=200 refused:ratio=[0||0]"},
      {"interval:\nratio:\ndesc:\n", "maxCount=200 refused:ratio=[0||0]"},
      {"interval: 42\n", "interval=42 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 42\n", "maxCount=42 refused:ratio=[0||0]"},
      {"ratio: 42\n", "ratio=42 maxCount=200"},
      {"desc: 42\n", "maxCount=200 desc=[42] refused:ratio=[0||0]"},
      {"interval: -7\n", "interval=-7 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: -7\n", "maxCount=-7 refused:ratio=[0||0]"},
      {"ratio: -7\n", "ratio=-7 maxCount=200 refused:ratio=[-7||-7]"},
      {"desc: -7\n", "maxCount=200 desc=[-7] refused:ratio=[0||0]"},
      {"interval: +8\n", "interval=8 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: +8\n", "maxCount=8 refused:ratio=[0||0]"},
      {"ratio: +8\n", "ratio=8 maxCount=200"},
      {"desc: +8\n", "maxCount=200 desc=[8] refused:ratio=[0||0]"},
      {"interval: 0x1F\n", "interval=31 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 0x1F\n", "maxCount=31 refused:ratio=[0||0]"},
      {"ratio: 0x1F\n", "ratio=31 maxCount=200"},
      {"desc: 0x1F\n", "maxCount=200 desc=[31] refused:ratio=[0||0]"},
      {"interval: 0o17\n", "interval=15 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 0o17\n", "maxCount=15 refused:ratio=[0||0]"},
      {"ratio: 0o17\n", "ratio=15 maxCount=200"},
      {"desc: 0o17\n", "maxCount=200 desc=[15] refused:ratio=[0||0]"},
      {"interval: 010\n", "interval=10 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 010\n", "maxCount=10 refused:ratio=[0||0]"},
      {"ratio: 010\n", "ratio=10 maxCount=200"},
      {"desc: 010\n", "maxCount=200 desc=[10] refused:ratio=[0||0]"},
      {"interval: 2.9\n", "interval=2 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2.9\n", "maxCount=2 refused:ratio=[0||0]"},
      {"ratio: 2.9\n", "ratio=2.9 maxCount=200"},
      {"desc: 2.9\n", "maxCount=200 desc=[2.9] refused:ratio=[0||0]"},
      {"interval: -2.9\n", "interval=-2 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: -2.9\n", "maxCount=-2 refused:ratio=[0||0]"},
      {"ratio: -2.9\n", "ratio=-2.9 maxCount=200 refused:ratio=[-2.9||-2.9]"},
      {"desc: -2.9\n", "maxCount=200 desc=[-2.9] refused:ratio=[0||0]"},
      {"interval: 0.10\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 0.10\n", "refused:ratio=[0||0]"},
      {"ratio: 0.10\n", "ratio=0.1 maxCount=200"},
      {"desc: 0.10\n", "maxCount=200 desc=[0.1] refused:ratio=[0||0]"},
      {"interval: 5.00\n", "interval=5 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 5.00\n", "maxCount=5 refused:ratio=[0||0]"},
      {"ratio: 5.00\n", "ratio=5 maxCount=200"},
      {"desc: 5.00\n", "maxCount=200 desc=[5] refused:ratio=[0||0]"},
      {"interval: 1e3\n", "interval=1000 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 1e3\n", "maxCount=1000 refused:ratio=[0||0]"},
      {"ratio: 1e3\n", "ratio=1000 maxCount=200"},
      {"desc: 1e3\n", "maxCount=200 desc=[1000] refused:ratio=[0||0]"},
      {"interval: 1.5e-7\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 1.5e-7\n", "refused:ratio=[0||0]"},
      {"ratio: 1.5e-7\n", "ratio=1.5e-07 maxCount=200"},
      {"desc: 1.5e-7\n", "maxCount=200 desc=[0.00000015] refused:ratio=[0||0]"},
      {"interval: .5\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: .5\n", "refused:ratio=[0||0]"},
      {"ratio: .5\n", "ratio=0.5 maxCount=200"},
      {"desc: .5\n", "maxCount=200 desc=[0.5] refused:ratio=[0||0]"},
      {"interval: 1e20\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 1e20\n", "refused:ratio=[0||0]"},
      {"ratio: 1e20\n", "ratio=1e+20 maxCount=200"},
      {"desc: 1e20\n", "maxCount=200 desc=[100000000000000000000] refused:ratio=[0||0]"},
      {"interval: 99999999999999999999\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 99999999999999999999\n", "refused:ratio=[0||0]"},
      {"ratio: 99999999999999999999\n", "ratio=1e+20 maxCount=200"},
      {"desc: 99999999999999999999\n", "maxCount=200 desc=[100000000000000000000] refused:ratio=[0||0]"},
      {"interval: true\n", "interval=1 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: true\n", "maxCount=1 refused:ratio=[0||0]"},
      {"ratio: true\n", "ratio=1 maxCount=200"},
      {"desc: true\n", "maxCount=200 desc=[true] refused:ratio=[0||0]"},
      {"interval: True\n", "interval=1 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: True\n", "maxCount=1 refused:ratio=[0||0]"},
      {"ratio: True\n", "ratio=1 maxCount=200"},
      {"desc: True\n", "maxCount=200 desc=[true] refused:ratio=[0||0]"},
      {"interval: FALSE\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: FALSE\n", "refused:ratio=[0||0]"},
      {"ratio: FALSE\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: FALSE\n", "maxCount=200 desc=[false] refused:ratio=[0||0]"},
      {"interval: abc\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: abc\n", "refused:ratio=[0||0]"},
      {"ratio: abc\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: abc\n", "maxCount=200 desc=[abc] refused:ratio=[0||0]"},
      {"interval: yes\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: yes\n", "refused:ratio=[0||0]"},
      {"ratio: yes\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: yes\n", "maxCount=200 desc=[yes] refused:ratio=[0||0]"},
      {"interval: 1_000\n", "interval=1000 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 1_000\n", "maxCount=1000 refused:ratio=[0||0]"},
      {"ratio: 1_000\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 1_000\n", "maxCount=200 desc=[1_000] refused:ratio=[0||0]"},
      {"interval: 0b101\n", "interval=5 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 0b101\n", "maxCount=5 refused:ratio=[0||0]"},
      {"ratio: 0b101\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 0b101\n", "maxCount=200 desc=[0b101] refused:ratio=[0||0]"},
      {"interval: inf\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: inf\n", "refused:ratio=[0||0]"},
      {"ratio: inf\n", "ratio=inf maxCount=200 refused:ratio=[+Inf||inf]"},
      {"desc: inf\n", "maxCount=200 desc=[inf] refused:ratio=[0||0]"},
      {"interval: 1e400\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 1e400\n", "refused:ratio=[0||0]"},
      {"ratio: 1e400\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 1e400\n", "maxCount=200 desc=[1e400] refused:ratio=[0||0]"},
      {"interval: 0x10000000000000000\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 0x10000000000000000\n", "refused:ratio=[0||0]"},
      {"ratio: 0x10000000000000000\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 0x10000000000000000\n", "maxCount=200 desc=[0x10000000000000000] refused:ratio=[0||0]"},
      {"interval: a b  c\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: a b  c\n", "refused:ratio=[0||0]"},
      {"ratio: a b  c\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: a b  c\n", "maxCount=200 desc=[a b  c] refused:ratio=[0||0]"},
      {"interval: \"\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: \"\"\n", "refused:ratio=[0||0]"},
      {"ratio: \"\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: \"\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"interval: \"0x10\"\n", "interval=16 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: \"0x10\"\n", "maxCount=16 refused:ratio=[0||0]"},
      {"ratio: \"0x10\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: \"0x10\"\n", "maxCount=200 desc=[0x10] refused:ratio=[0||0]"},
      {"interval: '010'\n", "interval=8 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: '010'\n", "maxCount=8 refused:ratio=[0||0]"},
      {"ratio: '010'\n", "ratio=10 maxCount=200"},
      {"desc: '010'\n", "maxCount=200 desc=[010] refused:ratio=[0||0]"},
      {"interval: \"5.00\"\n", "interval=5 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: \"5.00\"\n", "maxCount=5 refused:ratio=[0||0]"},
      {"ratio: \"5.00\"\n", "ratio=5 maxCount=200"},
      {"desc: \"5.00\"\n", "maxCount=200 desc=[5.00] refused:ratio=[0||0]"},
      {"interval: \"2.9\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: \"2.9\"\n", "refused:ratio=[0||0]"},
      {"ratio: \"2.9\"\n", "ratio=2.9 maxCount=200"},
      {"desc: \"2.9\"\n", "maxCount=200 desc=[2.9] refused:ratio=[0||0]"},
      {"interval: \"true\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: \"true\"\n", "refused:ratio=[0||0]"},
      {"ratio: \"true\"\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: \"true\"\n", "maxCount=200 desc=[true] refused:ratio=[0||0]"},
      {"interval: '~'\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: '~'\n", "refused:ratio=[0||0]"},
      {"ratio: '~'\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: '~'\n", "maxCount=200 desc=[~] refused:ratio=[0||0]"},
      {"interval: !!str 42\n", "interval=42 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: !!str 42\n", "maxCount=42 refused:ratio=[0||0]"},
      {"ratio: !!str 42\n", "ratio=42 maxCount=200"},
      {"desc: !!str 42\n", "maxCount=200 desc=[42] refused:ratio=[0||0]"},
      {"interval: |\n  line\n\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: |\n  line\n\n", "refused:ratio=[0||0]"},
      {"ratio: |\n  line\n\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: |\n  line\n\n", "maxCount=200 desc=[line\n] refused:ratio=[0||0]"},
      {"interval: 2024-01-31\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2024-01-31\n", "refused:ratio=[0||0]"},
      {"ratio: 2024-01-31\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2024-01-31\n", "maxCount=200 desc=[2024-01-31T00:00:00Z] refused:ratio=[0||0]"},
      {"interval: 2024-01-31T08:30:00Z\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2024-01-31T08:30:00Z\n", "refused:ratio=[0||0]"},
      {"ratio: 2024-01-31T08:30:00Z\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2024-01-31T08:30:00Z\n", "maxCount=200 desc=[2024-01-31T08:30:00Z] refused:ratio=[0||0]"},
      {"interval: 2024-01-31t08:30:05.250+08:00\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2024-01-31t08:30:05.250+08:00\n", "refused:ratio=[0||0]"},
      {"ratio: 2024-01-31t08:30:05.250+08:00\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2024-01-31t08:30:05.250+08:00\n",
       "maxCount=200 desc=[2024-01-31T08:30:05.25+08:00] refused:ratio=[0||0]"},
      {"interval: 2001-12-14 21:59:43.10 -5\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2001-12-14 21:59:43.10 -5\n", "refused:ratio=[0||0]"},
      {"ratio: 2001-12-14 21:59:43.10 -5\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2001-12-14 21:59:43.10 -5\n", "maxCount=200 desc=[2001-12-14T21:59:43.1-05:00] refused:ratio=[0||0]"},
      {"interval: 2024-2-3 4:05:06\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2024-2-3 4:05:06\n", "refused:ratio=[0||0]"},
      {"ratio: 2024-2-3 4:05:06\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2024-2-3 4:05:06\n", "maxCount=200 desc=[2024-02-03T04:05:06Z] refused:ratio=[0||0]"},
      {"interval: 2024-02-29\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2024-02-29\n", "refused:ratio=[0||0]"},
      {"ratio: 2024-02-29\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2024-02-29\n", "maxCount=200 desc=[2024-02-29T00:00:00Z] refused:ratio=[0||0]"},
      {"interval: 2023-02-29\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2023-02-29\n", "refused:ratio=[0||0]"},
      {"ratio: 2023-02-29\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2023-02-29\n", "maxCount=200 desc=[2023-02-29] refused:ratio=[0||0]"},
      {"interval: 2024-1-31\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 2024-1-31\n", "refused:ratio=[0||0]"},
      {"ratio: 2024-1-31\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: 2024-1-31\n", "maxCount=200 desc=[2024-1-31] refused:ratio=[0||0]"},
      {"interval: [1, 2]\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: [1, 2]\n", "refused:ratio=[0||0]"},
      {"ratio: [1, 2]\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: [1, 2]\n", "maxCount=200 refused:ratio=[0||0]"},
      {"interval: {a: 1}\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: {a: 1}\n", "refused:ratio=[0||0]"},
      {"ratio: {a: 1}\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: {a: 1}\n", "maxCount=200 refused:ratio=[0||0]"},
      {"interval: \n  - 5\n\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: \n  - 5\n\n", "refused:ratio=[0||0]"},
      {"ratio: \n  - 5\n\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: \n  - 5\n\n", "maxCount=200 refused:ratio=[0||0]"},
      {"ratio: .nan\n", "ratio=nan maxCount=200 refused:ratio=[NaN||nan]"},
      {"ratio: \"NaN\"\n", "ratio=nan maxCount=200 refused:ratio=[NaN||nan]"},
      {"ratio: .inf\n", "ratio=inf maxCount=200 refused:ratio=[+Inf||inf]"},
      {"ratio: -.Inf\n", "ratio=-inf maxCount=200 refused:ratio=[-Inf||-inf]"},
      {"desc: .NaN\n", "maxCount=200 desc=[NaN] refused:ratio=[0||0]"},
      {"desc: -.inf\n", "maxCount=200 desc=[-Inf] refused:ratio=[0||0]"},
      {"interval: .inf\n", "maxCount=200 refused:ratio=[0||0]"},
      {"interval: .nan\n", "maxCount=200 refused:ratio=[0||0]"},
      {"Interval: 4\nRATIO: 1.5\nMaxCount: 9\nDESC: x\nnested:\n  interval: 99\n",
       "interval=4 ratio=1.5 maxCount=9 desc=[x]"},
      {"\"maxcount\": 6\n", "maxCount=6 refused:ratio=[0||0]"},
      {"maxCount: 1\nMAXCOUNT: 2\n", "maxCount=2 refused:ratio=[0||0]"},
      {"interval: 1\ninterval: 2\n", "interval=2 maxCount=200 refused:ratio=[0||0]"},
      {"base: &n 12\ninterval: *n\n", "interval=12 maxCount=200 refused:ratio=[0||0]"},
      {"\xEF\xBB\xBFmaxCount: 3\n", "maxCount=3 refused:ratio=[0||0]"},
      {"maxCount: 3 # three\n", "maxCount=3 refused:ratio=[0||0]"},
      {"maxCount: 3\n---\nmaxCount: 4\n", "maxCount=3 refused:ratio=[0||0]"},
      // the reason is libyaml's; it was line 2, column 6: end of sequence flow not found
      {"maxCount: [1\nratio: 2\n",
       "stop: While parsing config: line 2, column 6: did not find expected ',' or ']' (while parsing a flow sequence "
       "at line 1, column 11)"},
      // the reason is libyaml's; it was line 1, column 5: illegal map value
      {"a: b: c\n", "stop: While parsing config: line 1, column 5: mapping values are not allowed in this context"},
      {"- 1\n- 2\n",
       "stop: While parsing config: line 1, column 1: the top level is a list, not a mapping of keys to values"},
      {"hello\n",
       "stop: While parsing config: line 1, column 1: the top level is a single value, not a mapping of keys to "
       "values"},
      {"\"x\"\n",
       "stop: While parsing config: line 1, column 1: the top level is a single value, not a mapping of keys to "
       "values"},
      // the reason is libyaml's; it was line 1, column 10: illegal map value
      {"\tinterval: 1\n",
       "stop: While parsing config: line 1, column 1: found character that cannot start any token (while scanning for "
       "the next token at line 1, column 1)"},
      // the reason is libyaml's; it was line 2, column 1: end of map flow not found
      {"{interval: 1\n",
       "stop: While parsing config: line 2, column 1: did not find expected ',' or '}' (while parsing a flow mapping "
       "at line 1, column 1)"},
      {"- 1\n",
       "stop: While parsing config: line 1, column 1: the top level is a list, not a mapping of keys to values"},
      // the reason is libyaml's; it was line 2, column 1: bad file
      {deep,
       "stop: While parsing config: line 2, column 1: did not find expected node content (while parsing a flow node at "
       "line 2, column 1)"},
      {"minPrice:\npreview: ~\n", "maxCount=200 refused:ratio=[0||0]"},
      {"minPrice: 5\n", "maxCount=200 minPrice=5 refused:ratio=[0||0]"},
      {"MINPRICE: 0.5\n", "maxCount=200 minPrice=0.5 refused:ratio=[0||0]"},
      {"minPrice: 0\n", "maxCount=200 refused:ratio=[0||0]"},
      {"minPrice: '12.5'\n", "maxCount=200 minPrice=12.5 refused:ratio=[0||0]"},
      {"minPrice: 1e2\n", "maxCount=200 minPrice=100 refused:ratio=[0||0]"},
      {"minPrice: -1\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[-1||]"},
      {"minPrice: abc\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[abc||]"},
      {"minPrice: '5元'\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[5元||]"},
      {"minPrice: true\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[true||]"},
      {"minPrice: .inf\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[+Inf||]"},
      {"minPrice: .nan\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[NaN||]"},
      {"minPrice: 1e999\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[1e999||]"},
      {"minPrice: '1e400'\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[1e400||]"},
      {"minPrice: [1]\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[||]"},
      {"minPrice: 2024-01-31\n", "maxCount=200 refused:ratio=[0||0] refused:minPrice=[2024-01-31T00:00:00Z||]"},
      {"preview: true\n", "maxCount=200 preview=true refused:ratio=[0||0]"},
      {"Preview: True\n", "maxCount=200 preview=true refused:ratio=[0||0]"},
      {"preview: 'true'\n", "maxCount=200 preview=true refused:ratio=[0||0]"},
      {"preview: 1\n", "maxCount=200 preview=true refused:ratio=[0||0]"},
      {"preview: false\n", "maxCount=200 refused:ratio=[0||0]"},
      {"preview: 0\n", "maxCount=200 refused:ratio=[0||0]"},
      {"preview: yes\n", "maxCount=200 refused:ratio=[0||0] refused:preview=[yes||]"},
      {"preview: 是\n", "maxCount=200 refused:ratio=[0||0] refused:preview=[是||]"},
      {"preview: 2\n", "maxCount=200 refused:ratio=[0||0] refused:preview=[2||]"},
      {"preview: 1.0\n", "maxCount=200 refused:ratio=[0||0] refused:preview=[1||]"},
      {"notify:\n", "maxCount=200 refused:ratio=[0||0]"},
      {"notify: ''\n", "maxCount=200 refused:ratio=[0||0]"},
      {"notify: []\n", "maxCount=200 refused:ratio=[0||0]"},
      {"notify: https://oapi.dingtalk.com/robot/send?access_token=t#secret=SEC1\n",
       "maxCount=200 notify=[https://oapi.dingtalk.com/robot/send?access_token=t#SEC1] refused:ratio=[0||0]"},
      {"NOTIFY: 'https://sctapi.ftqq.com/SCT1.send' # Server酱\n",
       "maxCount=200 notify=[https://sctapi.ftqq.com/SCT1.send#] refused:ratio=[0||0]"},
      {"notify:\n  - https://a.example/robot/send?access_token=1\n  - \"https://b.example/hook\"\n",
       "maxCount=200 notify=[https://a.example/robot/send?access_token=1#] notify=[https://b.example/hook#] "
       "refused:ratio=[0||0]"},
      {"notify: [https://a.example/x, https://b.example/y]\n",
       "maxCount=200 notify=[https://a.example/x#] notify=[https://b.example/y#] refused:ratio=[0||0]"},
      {"notify: http://a.example/robot/send?access_token=t\n",
       "maxCount=200 refused:ratio=[0||0] refused:notify=[无效：这是 http:// 地址，地址里的密钥会明文发送，只接受 "
       "https:// 地址||]"},
      {"notify: 42\n", "maxCount=200 refused:ratio=[0||0] refused:notify=[无效：不是 https:// 开头的地址||]"},
      {"notify: true\n", "maxCount=200 refused:ratio=[0||0] refused:notify=[无效：不是 https:// 开头的地址||]"},
      {"notify:\n  - https://a.example/x\n  - ftp://b.example/y\n",
       "maxCount=200 refused:ratio=[0||0] refused:notify=[的第2个地址无效：不是 https:// 开头的地址||]"},
      {"notify:\n  - https://a.example/x\n  - ''\n",
       "maxCount=200 refused:ratio=[0||0] refused:notify=[的第2个地址无效：不是 https:// 开头的地址||]"},
      {"notify:\n  - [https://a.example/x]\n", "maxCount=200 refused:ratio=[0||0] refused:notify=[的第1项不是地址||]"},
      {"notify: {url: https://a.example/x}\n",
       "maxCount=200 refused:ratio=[0||0] refused:notify=[的值无效：既不是一个地址，也不是地址列表||]"},
      {"notifyOn: problems\n", "maxCount=200 refused:ratio=[0||0]"},
      {"NotifyOn: Always\n", "maxCount=200 notifyAlways=true refused:ratio=[0||0]"},
      {"notifyon: ALWAYS\n", "maxCount=200 notifyAlways=true refused:ratio=[0||0]"},
      {"notifyOn: ~\n", "maxCount=200 refused:ratio=[0||0]"},
      {"notifyOn: never\n", "maxCount=200 refused:ratio=[0||0] refused:notifyOn=[never||]"},
      {"notifyOn: true\n", "maxCount=200 refused:ratio=[0||0] refused:notifyOn=[true||]"},
      {"notifyOn: ''\n", "maxCount=200 refused:ratio=[0||0] refused:notifyOn=[||]"},
      {"maxDrop:\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxDrop: 30\n", "maxCount=200 maxDrop=30 refused:ratio=[0||0]"},
      {"MAXDROP: 12.5\n", "maxCount=200 maxDrop=12.5 refused:ratio=[0||0]"},
      {"maxDrop: '30'\n", "maxCount=200 maxDrop=30 refused:ratio=[0||0]"},
      {"maxDrop: 0.01\n", "maxCount=200 maxDrop=0.01 refused:ratio=[0||0]"},
      {"maxDrop: 99.99\n", "maxCount=200 maxDrop=99.99 refused:ratio=[0||0]"},
      {"maxDrop: 0\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[0||]"},
      {"maxDrop: 100\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[100||]"},
      {"maxDrop: 150\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[150||]"},
      {"maxDrop: -30\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[-30||]"},
      {"maxDrop: 30%\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[30%||]"},
      {"maxDrop: 三十\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[三十||]"},
      {"maxDrop: true\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[true||]"},
      {"maxDrop: .nan\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[NaN||]"},
      {"maxDrop: [30]\n", "maxCount=200 refused:ratio=[0||0] refused:maxDrop=[||]"},
      {"onlyChanged:\n", "maxCount=200 refused:ratio=[0||0]"},
      {"onlyChanged: true\n", "maxCount=200 onlyChanged=true refused:ratio=[0||0]"},
      {"ONLYCHANGED: True\n", "maxCount=200 onlyChanged=true refused:ratio=[0||0]"},
      {"onlyChanged: 'true'\n", "maxCount=200 onlyChanged=true refused:ratio=[0||0]"},
      {"onlyChanged: 1\n", "maxCount=200 onlyChanged=true refused:ratio=[0||0]"},
      {"onlyChanged: false\n", "maxCount=200 refused:ratio=[0||0]"},
      {"onlyChanged: 0\n", "maxCount=200 refused:ratio=[0||0]"},
      {"onlyChanged: yes\n", "maxCount=200 refused:ratio=[0||0] refused:onlyChanged=[yes||]"},
      {"onlyChanged: 是\n", "maxCount=200 refused:ratio=[0||0] refused:onlyChanged=[是||]"},
      {"onlyChanged: 2\n", "maxCount=200 refused:ratio=[0||0] refused:onlyChanged=[2||]"},
      {"onlyChanged: [true]\n", "maxCount=200 refused:ratio=[0||0] refused:onlyChanged=[||]"},
      {"keepReportsDays:\n", "maxCount=200 refused:ratio=[0||0]"},
      {"keepReportsDays: 0\n", "maxCount=200 refused:ratio=[0||0]"},
      {"keepReportsDays: 30\n", "maxCount=200 keepReportsDays=30 refused:ratio=[0||0]"},
      {"KEEPREPORTSDAYS: 7\n", "maxCount=200 keepReportsDays=7 refused:ratio=[0||0]"},
      {"keepReportsDays: '30'\n", "maxCount=200 keepReportsDays=30 refused:ratio=[0||0]"},
      {"keepReportsDays: 30.0\n", "maxCount=200 keepReportsDays=30 refused:ratio=[0||0]"},
      {"keepReportsDays: 9223372036854775807\n",
       "maxCount=200 keepReportsDays=9223372036854775807 refused:ratio=[0||0]"},
      {"keepReportsDays: -1\n", "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[-1||]"},
      {"keepReportsDays: 1.5\n", "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[1.5||]"},
      {"keepReportsDays: 30天\n", "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[30天||]"},
      {"keepReportsDays: true\n", "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[true||]"},
      {"keepReportsDays: .inf\n", "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[+Inf||]"},
      {"keepReportsDays: 1e30\n",
       "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[1000000000000000000000000000000||]"},
      {"keepReportsDays: [30]\n", "maxCount=200 refused:ratio=[0||0] refused:keepReportsDays=[||]"},
      {"interval: 2\nratio: 0.93\nmaxCount: 100\ndesc: 0.10\n", "interval=2 ratio=0.93 maxCount=100 desc=[0.1]"},
      {"ratio: 1\npreview: true\n", "ratio=1 maxCount=200 preview=true"},
      {"ratio: 1\nminPrice: 2.5\n", "ratio=1 maxCount=200 minPrice=2.5"},
      {"ratio: 1\nminPrice: 3\n", "ratio=1 maxCount=200 minPrice=3"},
      {"ratio: 1\nmaxDrop: 30\n", "ratio=1 maxCount=200 maxDrop=30"},
      {"ratio: 1\nkeepReportsDays: 30\n", "ratio=1 maxCount=200 keepReportsDays=30"},
      {"ratio: 1\nkeepReportsDays: 0\n", "ratio=1 maxCount=200"},
      {"ratio: 1\nonlyChanged: true\n", "ratio=1 maxCount=200 onlyChanged=true"},
      {"ratio: 1\nonlyChanged: false\n", "ratio=1 maxCount=200"},
      {"ratio: 1\nminPrice: -3\n", "ratio=1 maxCount=200 refused:minPrice=[-3||]"},
      {"ratio: 1\nminPrice: 十元\n", "ratio=1 maxCount=200 refused:minPrice=[十元||]"},
      {"ratio: 1\npreview: yes\n", "ratio=1 maxCount=200 refused:preview=[yes||]"},
      {"ratio: 1\nmaxDrop: 30%\n", "ratio=1 maxCount=200 refused:maxDrop=[30%||]"},
      {"ratio: 1\nnotify: http://a.example/robot/send?access_token=tok1\n",
       "ratio=1 maxCount=200 refused:notify=[无效：这是 http:// 地址，地址里的密钥会明文发送，只接受 https:// 地址||]"},
      {"ratio: 1\nnotify:\n  - https://a.example/x\n  - a.example/robot/send?access_token=tok1\n",
       "ratio=1 maxCount=200 refused:notify=[的第2个地址无效：不是 https:// 开头的地址||]"},
      {"ratio: 1\nnotifyOn: sometimes\n", "ratio=1 maxCount=200 refused:notifyOn=[sometimes||]"},
      {"ratio: 1\nevery: 30s\n", "ratio=1 maxCount=200 refused:every=[30s|最短为60秒|]"},
      {"ratio: 1\nevery: 2d\n",
       "ratio=1 maxCount=200 refused:every=[2d|应为整数加单位 s（秒）、m（分钟）或 h（小时），如 "
       "30m；只写数字表示分钟|]"},
      {"ratio: 1\nonlyChanged: yes\n", "ratio=1 maxCount=200 refused:onlyChanged=[yes||]"},
      {"ratio: 1\nkeepReportsDays: 7.5\n", "ratio=1 maxCount=200 refused:keepReportsDays=[7.5||]"},
      {"ratio: 1\nkeepReportsDays: 30天\n", "ratio=1 maxCount=200 refused:keepReportsDays=[30天||]"},
      {"ratio: 1\nproxy: ftp://shop:tok1@a.example:21\n",
       "ratio=1 maxCount=200 refused:proxy=[只支持 http://、https:// 和 socks5h:// 代理||]"},
      {"ratio: 1\nproxy: http://shop:tok1@\n", "ratio=1 maxCount=200 refused:proxy=[缺少代理的主机名或 IP 地址||]"},
      {"ratio: 1\nproxy:\n  - http://shop:tok1@a.example:8080\n",
       "ratio=1 maxCount=200 refused:proxy=[不是一个地址||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nmaxDrop: 0\nnotifyOn: never\nnotify: "
       "42\npreview: yes\nminPrice: -1\nratio: 0\n",
       "maxCount=200 refused:ratio=[0||0] refused:minPrice=[-1||] refused:preview=[yes||] refused:maxDrop=[0||] "
       "refused:every=[1s|最短为60秒|] refused:onlyChanged=[2||] refused:notify=[无效：不是 https:// 开头的地址||] "
       "refused:notifyOn=[never||] refused:keepReportsDays=[-1||] refused:proxy=[只支持 http://、https:// 和 "
       "socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nmaxDrop: 0\nnotifyOn: never\nnotify: "
       "42\npreview: yes\nminPrice: -1\nratio: 1\n",
       "ratio=1 maxCount=200 refused:minPrice=[-1||] refused:preview=[yes||] refused:maxDrop=[0||] "
       "refused:every=[1s|最短为60秒|] refused:onlyChanged=[2||] refused:notify=[无效：不是 https:// 开头的地址||] "
       "refused:notifyOn=[never||] refused:keepReportsDays=[-1||] refused:proxy=[只支持 http://、https:// 和 "
       "socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nmaxDrop: 0\nnotifyOn: never\nnotify: "
       "42\npreview: yes\nratio: 1\n",
       "ratio=1 maxCount=200 refused:preview=[yes||] refused:maxDrop=[0||] refused:every=[1s|最短为60秒|] "
       "refused:onlyChanged=[2||] refused:notify=[无效：不是 https:// 开头的地址||] refused:notifyOn=[never||] "
       "refused:keepReportsDays=[-1||] refused:proxy=[只支持 http://、https:// 和 socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nmaxDrop: 0\nnotifyOn: never\nnotify: "
       "42\nratio: 1\n",
       "ratio=1 maxCount=200 refused:maxDrop=[0||] refused:every=[1s|最短为60秒|] refused:onlyChanged=[2||] "
       "refused:notify=[无效：不是 https:// 开头的地址||] refused:notifyOn=[never||] refused:keepReportsDays=[-1||] "
       "refused:proxy=[只支持 http://、https:// 和 socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nmaxDrop: 0\nnotifyOn: never\nratio: 1\n",
       "ratio=1 maxCount=200 refused:maxDrop=[0||] refused:every=[1s|最短为60秒|] refused:onlyChanged=[2||] "
       "refused:notifyOn=[never||] refused:keepReportsDays=[-1||] refused:proxy=[只支持 http://、https:// 和 "
       "socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nmaxDrop: 0\nratio: 1\n",
       "ratio=1 maxCount=200 refused:maxDrop=[0||] refused:every=[1s|最短为60秒|] refused:onlyChanged=[2||] "
       "refused:keepReportsDays=[-1||] refused:proxy=[只支持 http://、https:// 和 socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nevery: 1s\nratio: 1\n",
       "ratio=1 maxCount=200 refused:every=[1s|最短为60秒|] refused:onlyChanged=[2||] refused:keepReportsDays=[-1||] "
       "refused:proxy=[只支持 http://、https:// 和 socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nonlyChanged: 2\nratio: 1\n",
       "ratio=1 maxCount=200 refused:onlyChanged=[2||] refused:keepReportsDays=[-1||] refused:proxy=[只支持 "
       "http://、https:// 和 socks5h:// 代理||]"},
      {"proxy: ftp://a:1\nkeepReportsDays: -1\nratio: 1\n",
       "ratio=1 maxCount=200 refused:keepReportsDays=[-1||] refused:proxy=[只支持 http://、https:// 和 socks5h:// "
       "代理||]"},
      {"proxy: ftp://a:1\nratio: 1\n",
       "ratio=1 maxCount=200 refused:proxy=[只支持 http://、https:// 和 socks5h:// 代理||]"},
      {"ratio: 1\nnotify:\n  - https://a.example/robot/send?access_token=tok1\n  - https://b.example/h\n",
       "ratio=1 maxCount=200 notify=[https://a.example/robot/send?access_token=tok1#] notify=[https://b.example/h#]"},
      {"ratio: 1\nnotifyOn: always\nnotify: https://b.example/h\n",
       "ratio=1 maxCount=200 notify=[https://b.example/h#] notifyAlways=true"},
      {"ratio: 1\nproxy:\n", "ratio=1 maxCount=200"},
      {"ratio: 1\nProxy: \"\"\n", "ratio=1 maxCount=200 proxy=[://:@:0]"},
      {"ratio: 1\nproxy: http://127.0.0.1:7890\n", "ratio=1 maxCount=200 proxy=[http://:@127.0.0.1:7890]"},
      {"ratio: 1\nproxy: socks5h://shop:tok1@Proxy.Example:1081\n",
       "ratio=1 maxCount=200 proxy=[socks5h://shop:tok1@proxy.example:1081]"},
      {"ratio: 0\nevery: 60s\n", "maxCount=200 every=60 refused:ratio=[0||0]"},
      {"ratio: 1\nevery: 60s\nnotifyOn: sometimes\n", "ratio=1 maxCount=200 every=60 refused:notifyOn=[sometimes||]"},
      {"ratio: 1\nevery: 60s\nkeepReportsDays: -1\n", "ratio=1 maxCount=200 every=60 refused:keepReportsDays=[-1||]"},
      {"ratio: 1\nevery: 60s\n", "ratio=1 maxCount=200 every=60"},
      {"ratio: 1\r\ndesc: 自动同步\r\n", "ratio=1 maxCount=200 desc=[自动同步]"},
      {"ratio: 1\ndesc: 自动同步\n", "ratio=1 maxCount=200 desc=[自动同步]"},
      {"\xEF\xBB\xBFratio: 1\ndesc: 自动同步\n", "ratio=1 maxCount=200 desc=[自动同步]"},
      {std::string("\xFF\xFEr\x00"
                   "a\x00t\x00i\x00o\x00:\x00 \x00"
                   "1\x00\n\x00"
                   "d\x00"
                   "e\x00s\x00"
                   "c\x00:\x00 \x00\xEA\x81\xA8R\x0CTek\n\x00",
                   42),
       "ratio=1 maxCount=200 desc=[自动同步]"},
      {std::string("r\x00"
                   "a\x00t\x00i\x00o\x00:\x00 \x00"
                   "1\x00\n\x00"
                   "d\x00"
                   "e\x00s\x00"
                   "c\x00:\x00 \x00\xEA\x81\xA8R\x0CTek\n\x00",
                   40),
       "ratio=1 maxCount=200 desc=[自动同步]"},
      {"ratio: -0.5\n", "ratio=-0.5 maxCount=200 refused:ratio=[-0.5||-0.5]"},
      {uncommented({}), "interval=3 ratio=1 maxCount=2000 preview=true"},
      {uncommented({"maxDrop: 30"}), "interval=3 ratio=1 maxCount=2000 preview=true maxDrop=30"},
      {uncommented({"maxDrop: 30", "keepReportsDays: 30"}),
       "interval=3 ratio=1 maxCount=2000 preview=true maxDrop=30 keepReportsDays=30"},
      {uncommented({"maxDrop: 30", "keepReportsDays: 30", "every: 30m", "onlyChanged: true"}),
       "interval=3 ratio=1 maxCount=2000 preview=true every=1800 onlyChanged=true maxDrop=30 keepReportsDays=30"},
      // The end-to-end tests' texts.
      {"ratio: 0.9\n", "ratio=0.9 maxCount=200"},
      {"Interval: 4\nRATIO: 1.255\nMaxCount: 9\n", "interval=4 ratio=1.255 maxCount=9"},
      {"ratio: 0.8\nmaxCount: 11\n", "ratio=0.8 maxCount=11"},
      {"{\"ratio\": 0.7, \"maxCount\": 12}\n", "ratio=0.7 maxCount=12"},
      // the reason is libyaml's; it was line 3, column 1: end of sequence flow not found
      {"ratio: 0.9\nmaxCount: [1\n",
       "stop: While parsing config: line 3, column 1: did not find expected ',' or ']' (while parsing a flow sequence "
       "at line 2, column 11)"},
      {"- ratio: 0.9\n",
       "stop: While parsing config: line 1, column 1: the top level is a list, not a mapping of keys to values"},
      // the reason is libyaml's; it was line 2, column 1: end of map flow not found
      {"{\"ratio\": 0.9\n",
       "stop: While parsing config: line 2, column 1: did not find expected ',' or '}' (while parsing a flow mapping "
       "at line 1, column 1)"},
      {"maxCount: 5\nratio: abc\n", "maxCount=5 refused:ratio=[0||0]"},
      {"maxCount: 5\nratio: 0\n", "maxCount=5 refused:ratio=[0||0]"},
      {"maxCount: 5\nratio: -1\n", "ratio=-1 maxCount=5 refused:ratio=[-1||-1]"},
      {"maxCount: 5\nratio: .nan\n", "ratio=nan maxCount=5 refused:ratio=[NaN||nan]"},
      {"maxCount: 5\nratio: \"nan\"\n", "ratio=nan maxCount=5 refused:ratio=[NaN||nan]"},
      {"maxCount: 5\nratio: inf\n", "ratio=inf maxCount=5 refused:ratio=[+Inf||inf]"},
      {"maxCount: 5\nratio: 0.9\n", "ratio=0.9 maxCount=5"},
      {"interval: 0\r\nratio: 1\r\ndesc: 自动同步\r\n", "ratio=1 maxCount=200 desc=[自动同步]"},
      {"ratio: 1\nnotify:\n  - https://127.0.0.1:38979/robot/send?access_token=tok5ecret#secret=SEC5ecret\n  - "
       "https://127.0.0.1:38979/cgi-bin/webhook/send?key=key5ecret\n",
       "ratio=1 maxCount=200 notify=[https://127.0.0.1:38979/robot/send?access_token=tok5ecret#SEC5ecret] "
       "notify=[https://127.0.0.1:38979/cgi-bin/webhook/send?key=key5ecret#]"},
      {"ratio: 1\nnotify:\n  - https://127.0.0.1:38979/robot/send?access_token=tok5ecret#secret=SEC5ecret\n",
       "ratio=1 maxCount=200 notify=[https://127.0.0.1:38979/robot/send?access_token=tok5ecret#SEC5ecret]"},
      // More texts: quotes left open, and the corners of YAML.
      // it was read as: ratio=0.95 maxCount=200 desc=[自动同步 ]
      {"ratio: 0.95\ndesc: \"自动同步\n",
       "stop: While parsing config: line 3, column 1: found unexpected end of stream (while scanning a quoted scalar "
       "at line 2, column 7)"},
      // the reason is libyaml's; it was line 1, column 11: illegal EOF in scalar
      {"desc: \"abc",
       "stop: While parsing config: line 1, column 11: found unexpected end of stream (while scanning a quoted scalar "
       "at line 1, column 7)"},
      // the reason is libyaml's; it was line 1, column 5: illegal EOF in scalar
      {"\"abc",
       "stop: While parsing config: line 1, column 5: found unexpected end of stream (while scanning a quoted scalar "
       "at line 1, column 1)"},
      // the reason is libyaml's; it was line 1, column 11: illegal EOF in scalar
      {"desc: 'abc",
       "stop: While parsing config: line 1, column 11: found unexpected end of stream (while scanning a quoted scalar "
       "at line 1, column 7)"},
      // the reason is libyaml's; it was line 1, column 1: the top level is a single value, not a mapping of keys to
      // valu
      {"'abc\n",
       "stop: While parsing config: line 2, column 1: found unexpected end of stream (while scanning a quoted scalar "
       "at line 1, column 1)"},
      // it was read as: ratio=1 maxCount=200 desc=[it's ]
      {"ratio: 1\ndesc: 'it''s\n",
       "stop: While parsing config: line 3, column 1: found unexpected end of stream (while scanning a quoted scalar "
       "at line 2, column 7)"},
      // the reason is libyaml's; it was line 1, column 11: the referenced anchor is not defined
      {"interval: *nope\n", "stop: While parsing config: line 1, column 11: found undefined alias"},
      {"base: &b {interval: 5}\n<<: *b\n", "maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: 3\n---\n{bad\n", "maxCount=3 refused:ratio=[0||0]"},
      {"maxCount: 3\n...\n", "maxCount=3 refused:ratio=[0||0]"},
      {"interval:\t3\n", "interval=3 maxCount=200 refused:ratio=[0||0]"},
      {"interval: 3\t# tab before a comment\n", "interval=3 maxCount=200 refused:ratio=[0||0]"},
      // the reason is libyaml's; it was line 2, column 1: illegal tab when looking for indentation
      {"interval: 3\n\tratio: 2\n",
       "stop: While parsing config: line 2, column 1: found a tab character that violates indentation (while scanning "
       "a plain scalar at line 1, column 11)"},
      {"desc: \"a\tb\"\n", "maxCount=200 desc=[a\tb] refused:ratio=[0||0]"},
      {"&k interval: 7\n", "interval=7 maxCount=200 refused:ratio=[0||0]"},
      {"k: &k interval\n*k : 7\n", "interval=7 maxCount=200 refused:ratio=[0||0]"},
      {"maxCount: !!str 5\n", "maxCount=5 refused:ratio=[0||0]"},
      {"maxCount: !!int \"5\"\n", "maxCount=5 refused:ratio=[0||0]"},
      {"maxCount: ! 5\n", "maxCount=5 refused:ratio=[0||0]"},
      {"maxCount: !!null\n", "refused:ratio=[0||0]"},
      {"maxCount: !!str\n", "refused:ratio=[0||0]"},
      {"maxCount: !custom 5\n", "maxCount=5 refused:ratio=[0||0]"},
      {"? maxCount\n: 4\n", "maxCount=4 refused:ratio=[0||0]"},
      {"[a]: 1\nmaxCount: 4\n", "maxCount=4 refused:ratio=[0||0]"},
      {"%YAML 1.1\n---\nmaxCount: 4\n", "maxCount=4 refused:ratio=[0||0]"},
      {"---\n", "maxCount=200 refused:ratio=[0||0]"},
      // it was read as: maxCount=200 refused:ratio=[0||0]
      {"...\n",
       "stop: While parsing config: line 1, column 1: did not find expected node content (while parsing a block node "
       "at line 1, column 1)"},
      {"--- |\n  text\n",
       "stop: While parsing config: line 1, column 5: the top level is a single value, not a mapping of keys to "
       "values"},
      {"  - 1\n",
       "stop: While parsing config: line 1, column 3: the top level is a list, not a mapping of keys to values"},
      {"  interval: 1\n  ratio: 2\n", "interval=1 ratio=2 maxCount=200"},
      // the reason is libyaml's; it was line 2, column 7: illegal map value
      {"interval: 1\n ratio: 2\n",
       "stop: While parsing config: line 2, column 7: mapping values are not allowed in this context"},
      {"desc: >\n  folded\n  text\n", "maxCount=200 desc=[folded text\n] refused:ratio=[0||0]"},
      {"desc: \"line\\nbreak \\u00e9\"\n", "maxCount=200 desc=[line\nbreak é] refused:ratio=[0||0]"},
      // the reason is libyaml's; it was line 1, column 18: unknown escape character: q
      {"desc: \"unknown \\q escape\"\n",
       "stop: While parsing config: line 1, column 16: found unknown escape character (while parsing a quoted scalar "
       "at line 1, column 7)"},
      {"ratio: 1\r\ndesc: \"a\r\n  b\"\r\n", "ratio=1 maxCount=200 desc=[a b]"},
      {"\xEF\xBB\xBF", "maxCount=200 refused:ratio=[0||0]"},
      {std::string("\xFF\xFEq\x00:\x00 \x00"
                   "1\x00\n\x00",
                   12),
       "maxCount=200 refused:ratio=[0||0]"},
      {std::string("\x00\x00\xFE\xFF\x00\x00\x00m\x00\x00\x00"
                   "a\x00\x00\x00x\x00\x00\x00"
                   "C\x00\x00\x00o\x00\x00\x00u\x00\x00\x00n\x00\x00\x00t\x00\x00\x00:\x00\x00\x00 \x00\x00\x00"
                   "7\x00\x00\x00\n",
                   52),
       "maxCount=7 refused:ratio=[0||0]"},
      {std::string("m\x00\x00\x00"
                   "a\x00\x00\x00x\x00\x00\x00"
                   "C\x00\x00\x00o\x00\x00\x00u\x00\x00\x00n\x00\x00\x00t\x00\x00\x00:\x00\x00\x00 \x00\x00\x00"
                   "7\x00\x00\x00\n\x00\x00\x00",
                   48),
       "maxCount=7 refused:ratio=[0||0]"},
      // the reason is libyaml's; it was line 3, column 1: end of sequence flow not found
      {"interval: 1\ninterval: [\n",
       "stop: While parsing config: line 3, column 1: did not find expected node content (while parsing a flow node at "
       "line 3, column 1)"},
      {"desc: [1, [2, [3]]]\n", "maxCount=200 refused:ratio=[0||0]"},
      {"desc: "
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n",
       "maxCount=200 refused:ratio=[0||0]"},
      // the reason is libyaml's; it was line 1, column 31: the referenced anchor is not defined
      {"notify: [https://a.example/x, *u]\n", "stop: While parsing config: line 1, column 31: found undefined alias"},
      // the reason is libyaml's; it was line 1, column 7: unknown token
      {"desc: @x\n",
       "stop: While parsing config: line 1, column 7: found character that cannot start any token (while scanning for "
       "the next token at line 1, column 7)"},
      // the reason is libyaml's; it was line 1, column 7: unknown token
      {"desc: `x\n",
       "stop: While parsing config: line 1, column 7: found character that cannot start any token (while scanning for "
       "the next token at line 1, column 7)"},
      // the reason is libyaml's; it was line 1, column 7: unknown token
      {"desc: %x\n",
       "stop: While parsing config: line 1, column 7: found character that cannot start any token (while scanning for "
       "the next token at line 1, column 7)"},
      // the reason is libyaml's; it was line 2, column 1: end of map not found
      {"key: value\n- item\n",
       "stop: While parsing config: line 2, column 1: did not find expected key (while parsing a block mapping at line "
       "1, column 1)"},
      // it was read as: maxCount=200 desc=[x] refused:ratio=[0||0]
      {"desc: x\n\"other\n",
       "stop: While parsing config: line 3, column 1: found unexpected end of stream (while scanning a quoted scalar "
       "at line 2, column 1)"},
      // Characters YAML does not allow: they were dropped.
      // it was read as: maxCount=200 desc=[ab] refused:ratio=[0||0]
      {"desc: a\x01"
       "b\n",
       "stop: While parsing config: byte 7: control characters are not allowed"},
      // it was read as: maxCount=200 desc=[a ] refused:ratio=[0||0]
      {std::string("desc: a\0b\n", 10), "stop: While parsing config: byte 7: control characters are not allowed"},
      // it was read as: maxCount=200 desc=[ab] refused:ratio=[0||0]
      {"desc: \"a\x01"
       "b\"\n",
       "stop: While parsing config: byte 8: control characters are not allowed"},
      // A next-line character (U+0085) breaks the line, as in YAML 1.1; it was dropped.
      // it was read as: maxCount=200 desc=[x] refused:ratio=[0||0]
      {"desc: \u0085x\n",
       "stop: While parsing config: line 3, column 1: could not find expected ':' (while scanning a simple key at "
       "line 2, column 1)"},
      // Lists in lists, closed, 3000 deep: the reader before stopped at its depth limit.
      // it was read as: stop: While parsing config: line 1, column 6007: bad file
      {deepClosed, "maxCount=200 refused:ratio=[0||0]"},
  };
  for (const Reading& c : cases) {
    EXPECT_EQ(readingOf(c.yaml), c.reading) << "yaml:\n" << c.yaml.substr(0, 400);
  }
}

}  // namespace

// A key a letter or two from a setting names it; a word of its own names none.
TEST(ConfigReader, AMistypedKeyGetsTheNearestSetting) {
  const std::pair<const char*, const char*> cases[] = {
      {"maxCout", "maxCount"},
      {"MAXCOUNT", "maxCount"},
      {"intervall", "interval"},
      {"ratoi", "ratio"},
      {"minprise", "minPrice"},
      {"onlychange", "onlyChanged"},
      {"verbos", "verbose"},
      {"hello", ""},
      {"desk", "desc"},
      {"x", ""},
      {"delist", ""},
  };
  for (const auto& [typed, nearest] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(std::string(nearestKey(typed).value_or("")), nearest);
  }
}

// Each mistake sellers make is found on its line with what to write; a good line, a comment and a
// list item are none, and the value of notify or proxy is never repeated.
TEST(ConfigReader, EachCommonMistakeIsFoundOnItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"ratio：0.95", "冒号是中文的全角冒号“：”，要用英文冒号，请写成 ratio: 0.95"},
      {"ratio:0.95", "冒号后面少了一个空格，请写成 ratio: 0.95"},
      {"\tratio: 0.95", "用了Tab键，要用空格，请写成 ratio: 0.95"},
      {"ratio:\t0.95", "用了Tab键，要用空格，请写成 ratio: 0.95"},
      {"desc: \"C:\\dir\"", "双引号里的反斜杠\\会被当成转义符，要用单引号，请写成 desc: 'C:\\dir'"},
      {"desc: “自动上架”", "用了中文引号，要用英文引号，请写成 desc: \"自动上架\""},
      {"ratio: “0.95”", "用了中文引号，数字不用加引号，请写成 ratio: 0.95"},
      {"ratio: 0,95", "数字里不能有逗号，请写成 ratio: 0.95"},
      {"ratio: 0，95", "数字里不能有逗号，请写成 ratio: 0.95"},
      {"maxCount: 1,000", "数字里不能有逗号，请写成 maxCount: 1000"},
      {"minPrice: 1,000", "数字里不能有逗号，请写成 minPrice: 1000"},
      {"ratio: 95%", "价格系数是倍数，不带百分号，请写成 ratio: 0.95"},
      {"maxDrop: 30%", "不带百分号，请写成 maxDrop: 30"},
      {"ratio: \" 0.95\"", "引号里多了空格，请写成 ratio: 0.95"},
      {"interval: 3s", "数字后面不能带单位，请写成 interval: 3"},
      {"maxCount: 100个  # 每次最多", "数字后面不能带单位，请写成 maxCount: 100"},
      {"ratio：“95%”",
       "冒号是中文的全角冒号“：”，要用英文冒号，用了中文引号，数字不用加引号，价格系数是倍数，不带百分号，请写成 "
       "ratio: 0.95"},
      {"proxy:http://user:s3cret@host:1", "冒号后面少了一个空格，请写成 proxy: 后面接原来的值"},
      {"notify：https://oapi.example/robot/send?access_token=s3cret",
       "冒号是中文的全角冒号“：”，要用英文冒号，请写成 notify: 后面接原来的值"},
      {"notfy:https://oapi.example/?t=s3cret", "冒号后面少了一个空格，请写成 notfy: 后面接原来的值"},
      {"ratio: 0.95", ""},
      {"ratio: 1e-1", ""},
      {"ratio: .inf", ""},
      {"ratio: abc", ""},
      {"interval: -3秒", "数字后面不能带单位，请写成 interval: -3"},
      {"# ratio：0.95", ""},
      {"notify:", ""},
      {"  - https://oapi.example/robot/send?access_token=s3cret", ""},
      {"desc: 'C:\\dir'", ""},
  };
  for (const auto& [line, hint] : cases) {
    SCOPED_TRACE(line);
    const std::vector<ConfigMistake> found = findConfigMistakes(std::string("verbose: true\n") + line + "\n");
    if (*hint == '\0') {
      EXPECT_TRUE(found.empty()) << found.front().text;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 2u);
    EXPECT_EQ(found[0].text, std::string("config.txt 第2行：") + hint);
    EXPECT_EQ(found[0].text.find("s3cret"), std::string::npos);
  }
}

// The plain scan for verbose in a file the YAML reader refuses: blanks and letter case aside, true only.
TEST(ConfigReader, VerboseIsFoundByALineOfItsOwn) {
  EXPECT_TRUE(asksVerbose("ratio：0.95\nverbose: true\n"));
  EXPECT_TRUE(asksVerbose("\xEF\xBB\xBFverbose:true\r\nratio：0.95"));
  EXPECT_TRUE(asksVerbose("  Verbose :\tTRUE  \n"));
  EXPECT_FALSE(asksVerbose("verbose: false\n"));
  EXPECT_FALSE(asksVerbose("verbose: true # 详细\n"));
  EXPECT_FALSE(asksVerbose("# verbose: true\n"));
  EXPECT_FALSE(asksVerbose("verbose：true\n"));
}

// The lines of the keys, the keys that are no setting, and the integer settings read otherwise than
// written or below 0 (with the value as given and the one used); --maxCount leaves the key unread.
TEST(ConfigReader, KeysHaveTheirLinesAndLenientReadingsAreKept) {
  const auto r = parseConfigText("ratio: 0.95\n\nMaxCout: 5\ninterval: 3s\nmaxCount: -5\nhello: [1]\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lines[settingIndex("ratio")], 1u);
  EXPECT_EQ(r->lines[settingIndex("interval")], 4u);
  EXPECT_EQ(r->lines[settingIndex("maxCount")], 5u);
  EXPECT_EQ(r->lines[settingIndex("desc")], 0u);
  ASSERT_EQ(r->unknownKeys.size(), 2u);
  EXPECT_EQ(r->unknownKeys[0].key, "MaxCout");
  EXPECT_EQ(r->unknownKeys[0].line, 3u);
  EXPECT_EQ(r->unknownKeys[1].key, "hello");
  ASSERT_EQ(r->lenient.size(), 2u);
  EXPECT_EQ(r->lenient[0].row, settingIndex("interval"));
  EXPECT_EQ(r->lenient[0].given, "3s");
  EXPECT_EQ(r->lenient[0].used, 0);
  EXPECT_EQ(r->lenient[1].given, "-5");
  EXPECT_EQ(r->lenient[1].used, -5);

  for (const char* asWritten : {"interval: 3\n", "interval: '0x10'\n", "interval: 5.00\n", "interval: 0\n", "\n"}) {
    SCOPED_TRACE(asWritten);
    EXPECT_TRUE(parseConfigText(asWritten)->lenient.empty());
  }
  for (const char* otherwise : {"interval: 2.9\n", "interval: true\n", "interval: abc\n", "interval: 2024-01-31\n"}) {
    SCOPED_TRACE(otherwise);
    EXPECT_EQ(parseConfigText(otherwise)->lenient.size(), 1u);
  }
  ConfigOptions option;
  option.maxCount = 7;
  EXPECT_TRUE(parseConfigText("maxCount: 100个\n", option)->lenient.empty());
}

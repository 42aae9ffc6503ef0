// A verbose console at start-up, as a seller meets it: the real binary on a terminal against the fake
// market (or a port that refuses every connection), each case once with `verbose: true` and once
// without, which must show none of the added lines and every line a plain run shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "test_paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVerbose = "verbose: true\n";
// A port on 127.0.0.1 where nothing listens: every request gets no reply at all.
constexpr const char* kRefusingOrigin = "https://127.0.0.1:9";

// A line the case must show, in its order among the others, and which runs show it: an added line
// only a verbose console (a plain run must not show it), another line both, or only a plain run. A
// text ending in "…" is the line's start.
enum class Shown { Verbose, Both, Plain, Never };
struct Line {
  std::string text;
  Shown shown = Shown::Verbose;
};
Line plain(std::string text) { return Line{std::move(text), Shown::Both}; }
Line plainOnly(std::string text) { return Line{std::move(text), Shown::Plain}; }
Line never(std::string text) { return Line{std::move(text), Shown::Never}; }

bool matches(const std::string& line, const std::string& want) {
  const std::string ellipsis = "…";
  if (want.ends_with(ellipsis)) return line.starts_with(want.substr(0, want.size() - ellipsis.size()));
  return line == want;
}

// Where `want` is among `lines` from `from` on; lines.size() when it is not.
std::size_t findLine(const std::vector<std::string>& lines, const std::string& want, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (matches(lines[i], want)) return i;
  return lines.size();
}

using Files = std::vector<std::pair<std::string, std::string>>;

// A local time as the start line writes it: 2027-01-04 10:30:12.
bool isClockTime(const std::string& s) {
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  return true;
}

struct Case {
  Case(const char* w, std::string c, Files f, std::vector<Line> l, bool r = false, std::string sec = {})
      : what(w), config(std::move(c)), files(std::move(f)), lines(std::move(l)), refusing(r), secret(std::move(sec)) {}
  const char* what;
  std::string config;  // verbose: true is put first
  Files files;
  std::vector<Line> lines;
  bool refusing = false;  // the markets at a port that refuses connections
  std::string secret;     // a text that no line may show
};

class VerboseStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    marketDir_.emplace("verbose-market");
    market_.emplace(fakeMarketBinary(), marketDir_->path() / "market", scenario({Item(1001, "100.00")}));
  }

  struct Ran {
    RunResult run;
    std::string folder;  // the program folder as the program names it
  };

  Ran runCase(const Case& c, bool verbose) const {
    ScratchDir dir("verbose");
    const fs::path exe = dir.copyBinary(shopmirrorBinary());
    for (const auto& [name, content] : c.files) dir.write(name, content);
    dir.write("config.txt", (verbose ? kVerbose : "") + c.config);
    RunOptions o;
    o.env = market_->env();
    if (c.refusing)
      for (const char* var : {"SHOPMIRROR_BUFF_ORIGIN", "SHOPMIRROR_UU_API_ORIGIN", "SHOPMIRROR_UU_USER_ORIGIN",
                              "SHOPMIRROR_UU_WEB_ORIGIN"})
        o.env[var] = kRefusingOrigin;
    o.env["TMPDIR"] = dir.tmpDir().string();
    o.unsetEnv = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    return Ran{runProgram(exe, o), pathAsProgramSees(fs::canonical(dir.path()))};
  }

  // Runs each case with verbose and without: the verbose run shows its lines in their order, the
  // plain one its plain lines and none of the added ones.
  void check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "verbose" : "plain");
        const Ran ran = runCase(c, verbose);
        const std::vector<std::string> lines = splitLines(ran.run.out);
        std::size_t at = 0;
        for (Line want : c.lines) {
          std::size_t pos = 0;
          while ((pos = want.text.find("{folder}")) != std::string::npos) want.text.replace(pos, 8, ran.folder);
          const bool shown = want.shown == Shown::Both || (want.shown == Shown::Verbose && verbose) ||
                             (want.shown == Shown::Plain && !verbose);
          if (shown) {
            const std::size_t found = findLine(lines, want.text, at);
            EXPECT_LT(found, lines.size()) << "missing or out of order: " << want.text << "\n" << ran.run.out;
            if (found < lines.size()) at = found + 1;
          } else if (want.shown == Shown::Verbose || want.shown == Shown::Never) {
            EXPECT_EQ(findLine(lines, want.text, 0), lines.size()) << "shown: " << want.text << "\n" << ran.run.out;
          }
        }
        if (!c.secret.empty()) {
          EXPECT_EQ(ran.run.out.find(c.secret), std::string::npos) << ran.run.out;
        }
        EXPECT_EQ(ran.run.exitCode, 0) << ran.run.err;
      }
    }
  }

  std::optional<ScratchDir> marketDir_;
  std::optional<FakeMarketProcess> market_;
};

const Files kExports = {
    {"buff.txt", R"([{"domain":"127.0.0.1","name":"session","value":"buff-session-1","path":"/"}])"},
    {"youpin.txt", R"([{"domain":"127.0.0.1","name":"token","value":"uu-token-1","path":"/"}])"},
};

const char* const kParseStop = "解析配置文件出错，错误原因: While parsing config: …";
const char* const kRatioStop = "价格系数(ratio)的值 0 无效：价格系数必须是大于 0 的数字，请修改配置文件后重新运行";

}  // namespace

// Each mistake of config.txt gets its line, after the stop it causes; a value read otherwise than
// written, and a key the program does not know, get a warning.
TEST_F(VerboseStartUp, ConfigTxtMistakesAreNamedOnTheirLine) {
  check({
      {"a full-width colon",
       "ratio：0.95\n",
       kExports,
       {plain(kParseStop), Line{"config.txt 第2行：冒号是中文的全角冒号“：”，要用英文冒号，请写成 ratio: 0.95"},
        plain(kPrompt)}},
      {"no space after the colon",
       "interval: 3\nratio:0.95\n",
       kExports,
       {plain(kParseStop), Line{"config.txt 第3行：冒号后面少了一个空格，请写成 ratio: 0.95"}, plain(kPrompt)}},
      {"a tab before the key",
       "\tratio: 0.95\n",
       kExports,
       {plain(kParseStop), Line{"config.txt 第2行：用了Tab键，要用空格，请写成 ratio: 0.95"}, plain(kPrompt)}},
      {"a backslash inside double quotes",
       "ratio: 0.95\ndesc: \"C:\\mydir\"\n",
       kExports,
       {plain(kParseStop),
        Line{"config.txt 第3行：双引号里的反斜杠\\会被当成转义符，要用单引号，请写成 desc: 'C:\\mydir'"},
        plain(kPrompt)}},
      {"a file that is not YAML, without a mistake of its own",
       "ratio: 0.95\nmaxCount: [1\n",
       kExports,
       {plain(kParseStop),
        Line{"config.txt 的格式不对：每个设置占一行，写成 名称: 值（英文冒号，冒号后面一个空格，"
             "不用Tab键），可以对照压缩包里的 config.txt 修改"},
        plain(kPrompt)}},
      {"Chinese quotes",
       "ratio: “0.95”\n",
       kExports,
       {plain(kRatioStop), Line{"config.txt 第2行：用了中文引号，数字不用加引号，请写成 ratio: 0.95"}, plain(kPrompt)}},
      {"a decimal comma",
       "ratio: 0,95\n",
       kExports,
       {plain(kRatioStop), Line{"config.txt 第2行：数字里不能有逗号，请写成 ratio: 0.95"}, plain(kPrompt)}},
      {"a percent sign",
       "ratio: 95%\n",
       kExports,
       {plain(kRatioStop), Line{"config.txt 第2行：价格系数是倍数，不带百分号，请写成 ratio: 0.95"}, plain(kPrompt)}},
      {"blanks inside the quotes",
       "ratio: \"0.95 \"\n",
       kExports,
       {plain(kRatioStop), Line{"config.txt 第2行：引号里多了空格，请写成 ratio: 0.95"}, plain(kPrompt)}},
      {"units and a thousands comma, read as 0",
       "ratio: 0.95\ninterval: 3s\nmaxCount: 1,000\n",
       kExports,
       {plain("最大上架数量:0 打开页面时间间隔:0秒 价格系数…"),
        Line{"config.txt 第3行：interval 写的是 3s，程序按 0秒 使用，不暂停"},
        Line{"config.txt 第3行：数字后面不能带单位，请写成 interval: 3"},
        Line{"config.txt 第4行：maxCount 写的是 1,000，程序按 0 使用，不会上架或改价任何饰品"},
        Line{"config.txt 第4行：数字里不能有逗号，请写成 maxCount: 1000"}}},
      {"a unit in Chinese, quoted",
       "ratio: 0.95\nmaxCount: \"100个\"\n",
       kExports,
       {Line{"config.txt 第3行：maxCount 写的是 100个，程序按 0 使用，不会上架或改价任何饰品"},
        Line{"config.txt 第3行：数字后面不能带单位，请写成 maxCount: 100"}}},
      {"negative numbers",
       "ratio: 0.95\ninterval: -3\nmaxCount: -5\n",
       kExports,
       {Line{"config.txt 第3行：interval 写的是 -3，程序按 0秒 使用，不暂停；请写成不小于0的整数"},
        Line{"config.txt 第4行：maxCount 写的是 -5，程序按 -5 使用，不会上架或改价任何饰品；请写成不小于0的整数"}}},
      {"keys the program does not know",
       "ratio: 0.95\nmaxCout: 5\nhello: 1\n",
       kExports,
       {plain("最大上架数量:200 打开页面时间间隔:0秒 价格系数…"),
        Line{"config.txt 第3行的 maxCout 不是本程序认识的设置，是不是写错了？最接近的设置是 maxCount"},
        Line{"config.txt 第4行的 hello 不是本程序认识的设置，是不是写错了？"}}},
      {"a proxy's password is never repeated",
       "ratio: 0.95\nproxy:http://user:s3cret@127.0.0.1:1\n",
       kExports,
       {plain(kParseStop), Line{"config.txt 第3行：冒号后面少了一个空格，请写成 proxy: 后面接原来的值"},
        plain(kPrompt)},
       false,
       "s3cret"},
  });
}

// A config.txt the YAML reader refuses says verbose only on a line of its own (blanks aside): without
// that line, a mistake gets no hint.
TEST_F(VerboseStartUp, ARefusedFileGetsHintsOnlyWhenALineSaysVerbose) {
  const std::string hint = "config.txt 第1行：冒号是中文的全角冒号“：”，要用英文冒号，请写成 ratio: 0.95";
  for (const auto& [config, hinted] : {std::pair<std::string, bool>{"ratio：0.95\n verbose :  true \n", true},
                                       std::pair<std::string, bool>{"ratio：0.95\nverbose: false\n", false}}) {
    SCOPED_TRACE(config);
    const Ran ran = runCase(Case("", config, kExports, {}), false);
    const std::vector<std::string> lines = splitLines(ran.run.out);
    ASSERT_EQ(lines.size(), hinted ? 3u : 2u) << ran.run.out;
    EXPECT_TRUE(matches(lines[0], kParseStop)) << lines[0];
    if (hinted) {
      EXPECT_EQ(lines[1], hint);
    }
    EXPECT_EQ(lines.back(), kPrompt);
  }
}

// The coefficient in full, the price of an item at 100 yuan, and a warning when it is far from the
// usual; the preview says it again above its plan.
TEST_F(VerboseStartUp, TheCoefficientIsShownInFullWithWhatItDoes) {
  const std::string warning =
      "注意：价格系数{0}不在常用的0.5到2之间，所有饰品都会按Buff价格的{0}倍定价，请检查config.txt里的ratio是不是写错了"
      "（例如把0.95写成了0.095或95）";
  auto warn = [&](const std::string& ratio) {
    std::string w = warning;
    for (std::size_t at; (at = w.find("{0}")) != std::string::npos;) w.replace(at, 3, ratio);
    return Line{w};
  };
  check({
      {"0.095",
       "ratio: 0.095\n",
       kExports,
       {Line{"最大上架数量:200 打开页面时间间隔:0秒 价格系数0.095"},
        Line{"新价格 = Buff价格 × 0.095（例如Buff价格100元的饰品定价9.50元）"}, warn("0.095"),
        plain("关联的buff账号信息 昵称: 卖家 手机号: 138****0000")}},
      {"0.095, plain: rounded as ever",
       "ratio: 0.095\n",
       kExports,
       {plainOnly("最大上架数量:200 打开页面时间间隔:0秒 价格系数0.10")}},
      {"95",
       "ratio: 95\n",
       kExports,
       {Line{"最大上架数量:200 打开页面时间间隔:0秒 价格系数95"},
        Line{"新价格 = Buff价格 × 95（例如Buff价格100元的饰品定价9500.00元）"}, warn("95")}},
      {"0.95, and the preview repeats it",
       "ratio: 0.95\npreview: true\n",
       kExports,
       {plain("最大上架数量:200 打开页面时间间隔:0秒 价格系数0.95"),
        Line{"新价格 = Buff价格 × 0.95（例如Buff价格100元的饰品定价95.00元）"},
        plain("关联的悠悠有品账号信息 昵称: 卖家 手机号: 138****0000"),
        Line{"新价格 = Buff价格 × 0.95（例如Buff价格100元的饰品定价95.00元）"}, plain("计划：…"),
        plain("预览结果：…")}},
  });
  // 0.95 is usual: no warning.
  check({{"no warning at 0.95", "ratio: 0.95\n", kExports, {never("注意：价格系数…")}}});
}

// Before the lines a plain run shows: which exports were found and which passed over, an export that
// is none, and a request that got no reply at all told as the network's fault.
TEST_F(VerboseStartUp, TheExportsFoundAndNotFoundAreNamed) {
  const auto& buffTxt = kExports[0];
  const auto& youpinTxt = kExports[1];
  const std::string how = "请登录Buff网页后，用浏览器的cookies导出插件按JSON格式导出，原样保存为 buff.txt";
  const Line network{
      "Buff没有任何回应：这是网络问题，不是会话过期，不用重新导出cookies。请检查这台电脑能否上网；"
      "用代理时，检查 config.txt 里的代理(proxy)或系统的代理设置"};
  const Line noBuffExport{
      "没有找到Buff的导出文件：在 {folder} 里找过 *.csgo、cookies.har 和 "
      "buff.txt，都没有。请登录Buff网页后导出cookies，"
      "保存为 buff.txt 放进这个文件夹"};
  const Line buffNoAccount = plain("获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:…");
  check({
      {"no Buff export", "ratio: 0.95\n", {youpinTxt}, {noBuffExport, buffNoAccount}},
      {"buff.txt saved as buff.txt.txt",
       "ratio: 0.95\n",
       {{"buff.txt.txt", buffTxt.second}, youpinTxt},
       {noBuffExport, Line{"找到了 buff.txt.txt：文件名多了一个 .txt（Windows 默认隐藏扩展名），请把它改名为 buff.txt"},
        buffNoAccount}},
      {"a request header pasted into buff.txt",
       "ratio: 0.95\n",
       {{"buff.txt", "Cookie: session=buff-session-1; csrf_token=abc\n"}, youpinTxt},
       {Line{"buff.txt 里是网页请求头里的Cookie一行，不是导出的cookies文件。" + how},
        plain("已读取cookies.txt中的数据"), buffNoAccount},
       false,
       "buff-session-1"},
      {"buff.txt in UTF-16",
       "ratio: 0.95\n",
       {{"buff.txt", std::string("\xFF\xFE[\0]\0", 6)}, youpinTxt},
       {Line{"buff.txt 是UTF-16编码，程序读不出来：请用记事本打开，选择“另存为”，编码选 UTF-8 后保存"},
        plain("已读取cookies.txt中的数据"), buffNoAccount}},
      {"text before the JSON",
       "ratio: 0.95\n",
       {{"buff.txt", "导出的cookies：" + buffTxt.second}, youpinTxt},
       {Line{"buff.txt 开头有不属于导出内容的文字：文件应以 [ 开头，请删掉第一个 [ 之前的文字"},
        plain("已读取cookies.txt中的数据"), buffNoAccount}},
      {"a cookies.txt of another format",
       "ratio: 0.95\n",
       {{"buff.txt", "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tbuff-session-1\n"},
        youpinTxt},
       {Line{"buff.txt 不是JSON格式的cookies导出文件。" + how}, plain("已读取cookies.txt中的数据"), buffNoAccount},
       false,
       "buff-session-1"},
      {"a stale cookies.har beside a good buff.txt",
       "ratio: 0.95\n",
       {{"cookies.har", R"({"log":{"entries":[]}})"}, buffTxt, youpinTxt},
       {Line{"同时有 cookies.har 和 buff.txt：按顺序只读取 cookies.har，buff.txt 没有用到；要用它，请把 cookies.har "
             "删除或改名"},
        plain("已读取cookies.har中的数据"), buffNoAccount}},
      {"an encrypted capture before both",
       "ratio: 0.95\n",
       {{"a.csgo", std::string(16, 'x')}, {"cookies.har", "{}"}, buffTxt, youpinTxt},
       {Line{"同时有 a.csgo 和 cookies.har、buff.txt：按顺序只读取 a.csgo，cookies.har、buff.txt "
             "没有用到；要用它们，请把 a.csgo 删除或改名"},
        plain("读取a.csgo文件")}},
      {"no youpin.txt",
       "ratio: 0.95\n",
       {buffTxt, {"youpin.txt.txt", youpinTxt.second}},
       {plain("关联的buff账号信息 昵称: 卖家 手机号: 138****0000"),
        Line{"没有找到 youpin.txt：{folder} 里没有这个文件。请登录悠悠有品网页后导出cookies，保存为 youpin.txt "
             "放进这个文件夹"},
        Line{"找到了 youpin.txt.txt：文件名多了一个 .txt（Windows 默认隐藏扩展名），请把它改名为 youpin.txt"},
        plain("youpin.txt文件中cookies数据为空，请检查"), plain(kPrompt)}},
      {"youpin.txt that is not an export",
       "ratio: 0.95\n",
       {buffTxt, {"youpin.txt", "token=uu-token-1; domain=127.0.0.1"}},
       {Line{"youpin.txt 里是网页请求头里的Cookie一行，不是导出的cookies文件。请登录悠悠有品网页后，"
             "用浏览器的cookies导出插件按JSON格式导出，原样保存为 youpin.txt"},
        plain("获取不到悠悠有品账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:…")},
       false,
       "uu-token-1"},
      {"youpin.txt without the token",
       "ratio: 0.95\n",
       {buffTxt, {"youpin.txt", R"([{"domain":"127.0.0.1","name":"uu_session","value":"x","path":"/"}])"}},
       {Line{"youpin.txt 里没有名为 token 的cookie，悠悠有品不会认这个登录。请先登录悠悠有品网页，再重新导出cookies"},
        plain("获取不到悠悠有品账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:…")}},
      {"the market refuses every connection",
       "ratio: 0.95\n",
       kExports,
       {network, plain("请求失败，错误信息:…"), buffNoAccount},
       true},
  });
}

// A start line with the local time: one for a run, one for each round.
TEST_F(VerboseStartUp, EachRunAndRoundStartsWithItsTime) {
  {
    const Ran ran = runCase(Case("one run", "ratio: 0.95\n", kExports, {}), true);
    const std::vector<std::string> lines = splitLines(ran.run.out);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines[0].starts_with("开始运行 ")) << ran.run.out;
    EXPECT_TRUE(isClockTime(lines[0].substr(std::string("开始运行 ").size()))) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("最大上架数量:")) << "the start line comes before the echo line";
    EXPECT_EQ(runCase(Case("plain", "ratio: 0.95\n", kExports, {}), false).run.out.find("开始运行"), std::string::npos);
  }
  ScratchDir dir("verbose-rounds");
  const fs::path exe = dir.copyBinary(shopmirrorBinary());
  for (const auto& [name, content] : kExports) dir.write(name, content);
  dir.write("config.txt", std::string(kVerbose) + "interval: 0\nratio: 1\nevery: 1s\n");
  RunOptions o;
  o.env = market_->env();
  o.env["TMPDIR"] = dir.tmpDir().string();
  o.env["SHOPMIRROR_MIN_EVERY_SECONDS"] = "1";
  o.answerPrompt = false;
  o.safetyLimit = std::chrono::seconds(120);
  o.watch = watchRounds(3, [](std::size_t) {});
  const RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> starts;
  for (const std::string& line : splitLines(r.out)) {
    if (!line.starts_with("第") || line.find("轮开始 ") == std::string::npos) continue;
    const std::size_t at = line.find("轮开始 ");
    EXPECT_TRUE(isClockTime(line.substr(at + std::string("轮开始 ").size()))) << line;
    starts.push_back(line.substr(0, at + std::string("轮开始").size()));
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"第1轮开始", "第2轮开始", "第3轮开始"})) << r.out;
  EXPECT_EQ(r.out.find("开始运行"), std::string::npos) << "rounds name their round";
}

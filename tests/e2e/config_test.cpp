// Configuration as a user meets it: the real binary in a folder of its own, with config.txt and the
// command line, standard input on a terminal. After configuration the run goes on into the market
// stages; every market origin points at 127.0.0.1 so that nothing leaves the machine, and only what
// configuration itself produces is looked at (the echo line, the log events, the stop).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "https_server.h"
#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "stages/config.h"
#include "test_paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The usage text names the program as it was invoked.
std::string usage(const fs::path& exe) { return usageText(invokedAs(exe)); }

// Counts the TCP connections made to a port on 127.0.0.1, closing each at once.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) acceptOne();
      }
    });
  }
  ~ConnectionCounter() {
    finish();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Stops listening and returns the number of connections, those still queued included.
  int finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
      for (int i = 0; i < 1000 && acceptOne(); ++i) {
      }
    }
    return count_;
  }

 private:
  bool acceptOne() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ++count_;
    ::close(c);
    return true;
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

struct Outcome {
  RunResult run;
  std::vector<std::string> log;
  std::string programDir;  // as the program names it in a quoted text
  std::string usage;       // the usage text of this run
  bool reports = false;    // the run made the reports folder
};

// Runs the program in a fresh folder holding `files` (name, content) and `folders`, with `args` and
// the environment variables `env`. Market requests go to 127.0.0.1:`port` (a closed port unless a
// test listens there).
Outcome runIn(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& args,
              const std::vector<std::string>& folders = {}, int port = 9,
              const std::map<std::string, std::string>& env = {}) {
  ScratchDir dir("config");
  fs::path exe = dir.copyBinary(shopmirrorBinary());
  for (const auto& [name, content] : files) dir.write(name, content);
  for (const auto& name : folders) fs::create_directories(dir.path() / name);
  RunOptions o;
  o.args = args;
  o.env = env;
  o.env["TMPDIR"] = dir.tmpDir().string();
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  for (const char* var : {"SHOPMIRROR_BUFF_ORIGIN", "SHOPMIRROR_UU_API_ORIGIN", "SHOPMIRROR_UU_USER_ORIGIN",
                          "SHOPMIRROR_UU_WEB_ORIGIN"}) {
    o.env[var] = origin;
  }
  o.unsetEnv = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "UNDO_PANICLOG"};
  Outcome out;
  out.run = runProgram(exe, o);
  out.log = readLines(dir.path() / programLogName());
  // As the not-found message quotes it (Go's %q: a backslash doubled).
  for (char c : pathAsProgramSees(fs::canonical(dir.path())))
    out.programDir += c == '\\' ? std::string("\\\\") : std::string(1, c);
  out.usage = usage(exe);
  out.reports = fs::exists(dir.path() / "reports");
  return out;
}

std::string echoLine(const RunResult& r) {
  for (const std::string& line : splitLines(r.out)) {
    if (line.rfind("最大上架数量:", 0) == 0) return line;
  }
  return "";
}

// The log line whose message is `message`; empty when there is none.
std::string logEvent(const std::vector<std::string>& log, const std::string& message) {
  const std::string tail = "\"message\":\"" + message + "\"}";
  for (const std::string& line : log) {
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return line;
  }
  return "";
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

struct EchoCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::string echo;   // the echo line
  std::string event;  // the "config" event up to its time
};

// The wiring of the settings as a user meets them: the file found on disk, the option, the echo line
// and the event. The literal readings of values are the unit tables' business.
TEST(Config, SettingsFromTheFileAndTheCommandLine) {
  const std::string full = "interval: 3\nratio: 0.95\nmaxCount: 100\ndesc: 自动上架\n";
  const EchoCase cases[] = {
      {"a whole file",
       {{"config.txt", full}},
       {},
       "最大上架数量:100 打开页面时间间隔:3秒 价格系数0.95",
       R"({"level":"info","interval":3,"maxCount":100,"ratio":0.95,"time":")"},
      {"--maxCount=5 beats the file",
       {{"config.txt", full}},
       {"--maxCount=5"},
       "最大上架数量:5 打开页面时间间隔:3秒 价格系数0.95",
       R"({"level":"info","interval":3,"maxCount":5,"ratio":0.95,"time":")"},
      {"no maxCount key",
       {{"config.txt", "ratio: 0.9\n"}},
       {},
       "最大上架数量:200 打开页面时间间隔:0秒 价格系数0.90",
       R"({"level":"info","interval":0,"maxCount":200,"ratio":0.9,"time":")"},
      {"keys in other letter cases",
       {{"config.txt", "Interval: 4\nRATIO: 1.255\nMaxCount: 9\n"}},
       {},
       "最大上架数量:9 打开页面时间间隔:4秒 价格系数1.25",  // shown rounded, logged in full
       R"({"level":"info","interval":4,"maxCount":9,"ratio":1.255,"time":")"},
      {"config.txt.yaml before config.txt",
       {{"config.txt.yaml", "ratio: 0.8\nmaxCount: 11\n"}, {"config.txt", "ratio: 0.5\nmaxCount: 22\n"}},
       {},
       "最大上架数量:11 打开页面时间间隔:0秒 价格系数0.80",
       R"({"level":"info","interval":0,"maxCount":11,"ratio":0.8,"time":")"},
      {"config.txt.json read as YAML",
       {{"config.txt.json", "{\"ratio\": 0.7, \"maxCount\": 12}\n"}, {"config.txt", "ratio: 0.5\nmaxCount: 22\n"}},
       {},
       "最大上架数量:12 打开页面时间间隔:0秒 价格系数0.70",
       R"({"level":"info","interval":0,"maxCount":12,"ratio":0.7,"time":")"},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = runIn(c.files, c.args);
    EXPECT_EQ(echoLine(o.run), c.echo) << o.run.out;
    std::string event = logEvent(o.log, "config");
    EXPECT_TRUE(startsWith(event, c.event)) << event;
    EXPECT_EQ(logEvent(o.log, "read config.txt error"), "");
    EXPECT_EQ(o.run.exitCode, 0) << "every later stop ends with 0 too\n" << o.run.out << o.run.err;
  }
}

struct FileFailure {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> folders;
  std::string errorPrefix;  // the error text, or its start; "NOT FOUND" for the not-found text
};

TEST(Config, AFileThatCannotBeFoundOrParsedStopsTheRun) {
  const FileFailure cases[] = {
      {"no file at all", {}, {}, "NOT FOUND"},
      {"a folder named config.txt", {}, {"config.txt"}, "NOT FOUND"},
      {"folders under every name", {}, {"config.txt.json", "config.txt.yaml", "config.txt"}, "NOT FOUND"},
      {"invalid YAML", {{"config.txt", "ratio: 0.9\nmaxCount: [1\n"}}, {}, "While parsing config: line "},
      {"a list at the top", {{"config.txt", "- ratio: 0.9\n"}}, {}, "While parsing config: line "},
      {"config.txt.json that is not YAML",
       {{"config.txt.json", "{\"ratio\": 0.9\n"}, {"config.txt", "ratio: 1\n"}},
       {},
       "While parsing config: line "},
  };
  for (const FileFailure& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = runIn(c.files, {}, c.folders);
    std::string error = c.errorPrefix;
    if (error == "NOT FOUND") {
      error = "Config File \"config.txt\" Not Found in \"[" + o.programDir + "]\"";
    }
    std::vector<std::string> lines = splitLines(o.run.out);
    ASSERT_EQ(lines.size(), 2u) << o.run.out;
    EXPECT_TRUE(startsWith(lines[0], "解析配置文件出错，错误原因: " + error)) << lines[0];
    if (c.errorPrefix == "NOT FOUND") {
      EXPECT_EQ(lines[0], "解析配置文件出错，错误原因: " + error);
    }
    EXPECT_EQ(lines[1], kPrompt);
    EXPECT_EQ(o.run.exitCode, 0);

    std::string event = logEvent(o.log, "read config.txt error");
    EXPECT_TRUE(startsWith(event, R"({"level":"error","error":")")) << event;
    EXPECT_EQ(logEvent(o.log, "config"), "");
  }
}

// A quote left open is not YAML, also where it runs to the end of the file: the run stops before
// any request (unattended with the code of every config.txt stop), and the reason says where the
// quoted text began.
TEST(Config, AQuoteLeftOpenStopsTheRunBeforeAnyRequest) {
  for (const char* quote : {"\"", "'"}) {
    SCOPED_TRACE(quote);
    ConnectionCounter market;
    Outcome o = runIn({{"config.txt", std::string("ratio: 0.95\ndesc: ") + quote + "自动同步\n"}}, {"--no-wait"}, {},
                      market.port());
    EXPECT_EQ(market.finish(), 0) << "a request left the program";
    const std::string reason =
        "While parsing config: line 3, column 1: found unexpected end of stream (while scanning a quoted scalar at "
        "line 2, column 7)";
    EXPECT_EQ(o.run.out, "解析配置文件出错，错误原因: " + reason + "\n");
    EXPECT_EQ(o.run.exitCode, 4) << o.run.err;
    EXPECT_TRUE(startsWith(logEvent(o.log, "read config.txt error"), R"({"level":"error","error":")" + reason + "\","))
        << logEvent(o.log, "read config.txt error");
    EXPECT_EQ(logEvent(o.log, "config"), "");
  }
}

TEST(Config, AMalformedCommandLineEndsWithCode2BeforeTheFileIsRead) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--maxCount"}, "flag needs an argument: --maxCount"},
      {{"--maxCount=1.5"}, R"(invalid argument "1.5" for "--maxCount" flag: invalid syntax)"},
      {{"--maxCount", "99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "--maxCount" flag: value out of range)"},
      {{"--MaxCount=5"}, "unknown flag: --MaxCount"},
      {{"extra", "--ratio", "2"}, "unknown flag: --ratio"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(error);
    // No config.txt: a command-line failure must come before the file is looked for.
    Outcome o = runIn({}, args);
    EXPECT_EQ(o.run.exitCode, 2);
    EXPECT_EQ(o.run.err, error + "\n" + o.usage);
    EXPECT_EQ(o.run.out, error + "\n");
    EXPECT_EQ(logEvent(o.log, "read config.txt error"), "");
  }
}

TEST(Config, HelpPrintsTheUsageAndEndsWithCode2) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--help=x"}, {"-h"}, {"--maxCount=3", "-hv"}}) {
    SCOPED_TRACE(args.back());
    Outcome o = runIn({{"config.txt", "ratio: 0.9\n"}}, args);
    EXPECT_EQ(o.run.exitCode, 2);
    EXPECT_EQ(o.run.err, o.usage);
    EXPECT_EQ(o.run.out, "flag: help requested\n");
    EXPECT_EQ(logEvent(o.log, "config"), "");
  }
}

// A coefficient that is not a finite number above 0 would list every matched item for nothing, for
// less than nothing or for no price at all: the run stops after the echo line, before any request.
TEST(Config, AnUnusableRatioStopsTheRunBeforeAnyRequest) {
  struct RatioCase {
    const char* value;
    const char* shown;   // in the echo line
    const char* named;   // in the stop line
    const char* logged;  // in the config event
  };
  const RatioCase cases[] = {
      {"abc", "0.00", "0", "0"},
      {"0", "0.00", "0", "0"},
      {"-1", "-1.00", "-1", "-1"},
      {".nan", "NaN", "NaN", "\"NaN\""},
      {"\"nan\"", "NaN", "NaN", "\"NaN\""},
      {"inf", "+Inf", "+Inf", "\"+Inf\""},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.value);
    ConnectionCounter market;
    Outcome o = runIn({{"config.txt", std::string("maxCount: 5\nratio: ") + c.value + "\n"}}, {}, {}, market.port());
    EXPECT_EQ(market.finish(), 0) << "a request left the program";

    std::vector<std::string> lines = splitLines(o.run.out);
    ASSERT_GE(lines.size(), 3u) << o.run.out;
    // The echo line, the reason and the prompt, with nothing after them.
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], std::string("最大上架数量:5 打开页面时间间隔:0秒 价格系数") + c.shown);
    EXPECT_EQ(lines[n - 2], std::string("价格系数(ratio)的值 ") + c.named +
                                " 无效：价格系数必须是大于 0 的数字，请修改配置文件后重新运行");
    EXPECT_EQ(lines[n - 1], kPrompt);
    EXPECT_EQ(o.run.exitCode, 0);

    EXPECT_TRUE(startsWith(logEvent(o.log, "config"),
                           std::string(R"({"level":"info","interval":0,"maxCount":5,"ratio":)") + c.logged + ","));
    EXPECT_TRUE(
        startsWith(logEvent(o.log, "invalid ratio"), std::string(R"({"level":"error","ratio":)") + c.logged + ","));
  }

  // The control: with a usable coefficient the run does go on to the market (the account check is
  // its first request), so the counter above would have seen a request.
  ConnectionCounter market;
  Outcome o = runIn({{"config.txt", "maxCount: 5\nratio: 0.9\n"}}, {}, {}, market.port());
  EXPECT_GT(market.finish(), 0);
  EXPECT_EQ(logEvent(o.log, "invalid ratio"), "");
}

// A config.txt that Notepad on a Chinese Windows saved as "ANSI" is GBK: its remark reaches Youpin as
// the seller wrote it, and the console says once how the file was read. A file in neither encoding
// stops before any request, unattended with the code of every config.txt stop.
TEST(Config, AConfigSavedAsGbkListsWithItsRemarkAndOneInNeitherEncodingStops) {
  ScratchDir dir("config");
  const fs::path exe = dir.copyBinary(shopmirrorBinary());
  FakeMarketProcess market(fakeMarketBinary(), dir.tmpDir() / "market", scenario({{1001, "12.5"}}));
  writeSessionExports(dir);
  RunOptions o;
  o.args = {"--no-wait"};
  o.env = market.env();
  o.env["TMPDIR"] = dir.tmpDir().string();
  const std::string gbk = "interval: 0\r\nratio: 1\r\ndesc: \xD7\xD4\xB6\xAF\xCD\xAC\xB2\xBD\r\n";  // 自动同步

  dir.write("config.txt", gbk);
  RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "config.txt 不是 UTF-8 编码，已按 GBK 读取；建议另存为 UTF-8");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
  std::vector<RecordedRequest> sells;
  for (const RecordedRequest& req : market.requests())
    if (req.method == "POST" && req.target == "/api/commodity/Inventory/SellInventoryWithLease") sells.push_back(req);
  ASSERT_EQ(sells.size(), 1u) << r.out;
  EXPECT_NE(sells[0].body.find(R"("assetId":1001,"commodityTemplateId":6001,"remark":"自动同步",)"), std::string::npos)
      << sells[0].body;

  const std::size_t asked = market.requests().size();
  dir.write("config.txt", gbk.substr(0, gbk.size() - 3));  // a GBK character cut off at the end
  r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
  EXPECT_EQ(r.out,
            "解析配置文件出错，错误原因: config.txt 既不是 UTF-8 编码也不是 GBK 编码，请用记事本打开 config.txt，"
            "选择“另存为”，编码选 UTF-8 后保存，再重新运行\n");
  EXPECT_EQ(market.requests().size(), asked) << "a request left the program";
}

// --notify-test: config.txt is read, every target gets one test message, and the program ends with
// 0 when all got it and 3 otherwise, before any market request and without a report or a prompt.
TEST(Config, NotifyTestMessagesEveryTargetAndAsksNoMarket) {
  TestServer receiver;
  receiver.onRequest([](const Request& req, Response& res) {
    res.body = req.target.rfind("/cgi-bin/", 0) == 0 ? R"({"errcode":93000,"errmsg":"invalid webhook url"})"
                                                     : R"({"errcode":0,"errmsg":"ok"})";
  });
  receiver.start();
  const std::string host = "127.0.0.1:" + std::to_string(receiver.port());
  const std::string ding = "  - " + receiver.origin() + "/robot/send?access_token=tok5ecret#secret=SEC5ecret\n";
  const std::string wecom = "  - " + receiver.origin() + "/cgi-bin/webhook/send?key=key5ecret\n";
  const std::map<std::string, std::string> env{{"SHOPMIRROR_CA_BUNDLE", receiver.caFile()}, {"NO_PROXY", "127.0.0.1"}};
  struct Case {
    std::string targets;
    int exitCode;
    std::vector<std::string> lines;  // after the echo line
  } cases[] = {
      {ding + wecom,
       3,
       {"通知:已设置2个通知地址，只在运行没有顺利完成时发送", "通知测试 1/2 钉钉 " + host + "：已送达",
        "通知测试 2/2 企业微信 " + host + "：未送达，errcode 93000：invalid webhook url",
        "通知测试结束：2个通知地址中1个已送达"}},
      {ding,
       0,
       {"通知:已设置1个通知地址，只在运行没有顺利完成时发送", "通知测试 1/1 钉钉 " + host + "：已送达",
        "通知测试结束：1个通知地址中1个已送达"}},
  };
  for (const Case& c : cases) {
    ConnectionCounter market;
    Outcome o = runIn({{"config.txt", "ratio: 1\nnotify:\n" + c.targets}}, {"--notify-test"}, {}, market.port(), env);
    EXPECT_EQ(market.finish(), 0) << "a market was asked";
    EXPECT_EQ(o.run.exitCode, c.exitCode) << o.run.out << o.run.err;
    std::vector<std::string> lines = splitLines(o.run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(o.reports);
    EXPECT_EQ(o.run.out.find("5ecret"), std::string::npos);
    for (const std::string& line : o.log) EXPECT_EQ(line.find("5ecret"), std::string::npos) << line;
  }
  EXPECT_EQ(receiver.requests().size(), 3u);
}

}  // namespace

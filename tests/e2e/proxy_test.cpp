// A folder's own proxy, as a seller with several accounts sets one per folder: the real binary
// against the fake market process, with local CONNECT proxies on 127.0.0.1 standing in for the
// folder's proxy and for the one the environment names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "connect_proxy.h"
#include "https_server.h"
#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "test_paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "pa55-5ecret";

class FolderProxy : public ::testing::Test {
 protected:
  ScratchDir dir{"proxy"};
  fs::path exe = dir.copyBinary(shopmirrorBinary());
  std::optional<FakeMarketProcess> market;
  TestServer robot;  // a DingTalk robot, for the notification

  void SetUp() override {
    robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
    robot.start();
  }

  // A fresh market with three items to list, and config.txt with `proxyLine` (none when empty) and a
  // notification after every run.
  void start(const std::string& proxyLine) {
    fs::remove_all(dir.tmpDir() / "market");
    market.emplace(fakeMarketBinary(), dir.tmpDir() / "market", scenario({{1001, "10"}, {1002, "20"}, {1003, "30"}}));
    dir.write("config.txt", "interval: 0\nratio: 1\nnotifyOn: always\nnotify: " + robot.origin() +
                                "/robot/send?access_token=t0ken\n" + proxyLine);
    writeSessionExports(dir);
  }

  // --no-wait, as a scheduled task runs it, with the robot's certificate trusted beside the market's.
  RunResult run(const std::map<std::string, std::string>& env) const {
    RunOptions o = options(env);
    o.args = {"--no-wait"};
    o.stdinIsTerminal = false;
    return runProgram(exe, o);
  }

  // The robot's certificate trusted beside the market's, and of the proxy variables only `env`'s.
  RunOptions options(const std::map<std::string, std::string>& env) const {
    RunOptions o;
    o.env = market->env();
    o.env["TMPDIR"] = dir.tmpDir().string();
    o = trustingToo(std::move(o), robot.caFile(), dir.tmpDir());
    for (const auto& [name, value] : env) o.env[name] = value;
    o.unsetEnv = {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"};
    for (const auto& [name, value] : env)
      o.unsetEnv.erase(std::remove(o.unsetEnv.begin(), o.unsetEnv.end(), name), o.unsetEnv.end());
    return o;
  }

  std::uint16_t marketPort() const {
    return static_cast<std::uint16_t>(std::stoi(market->origin().substr(market->origin().rfind(':') + 1)));
  }
  // The TLS connections on which the market received a request (they are numbered from 1).
  int marketConnections() const {
    int most = 0;
    for (const RecordedRequest& r : market->requests()) most = std::max(most, r.connection);
    return most;
  }

  static std::string lineWith(const RunResult& r, const std::string& part) {
    for (const std::string& l : splitLines(r.out))
      if (l.find(part) != std::string::npos) return l;
    return {};
  }

  // Every text the run left: the console, standard error, the log, the reports and the notifications.
  std::string everythingShown(const RunResult& r) const {
    std::string all = r.out + r.err;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file() && e.path().filename() != "config.txt" && e.path().extension() != ".pem" &&
          e.path() != exe)
        all += dir.read(fs::relative(e.path(), dir.path()).string());
    for (const Request& q : robot.requests()) all += q.target + q.body;
    return all;
  }
};

TEST_F(FolderProxy, TheFoldersProxyCarriesEveryMarketRequestAndTheNotificationAndEmptyMeansNone) {
  ConnectProxy own, environments;
  own.start();
  environments.start();
  const std::string ownHostPort = "127.0.0.1:" + std::to_string(own.port());
  struct Case {
    std::string name;
    std::string proxyLine;
    std::map<std::string, std::string> env;
    std::string line;  // the console's proxy line; empty: none
    bool viaOwn, viaEnvironments;
  } cases[] = {
      {"the folder's proxy, NO_PROXY naming the market",
       "proxy: " + own.url() + "\n",
       {{"HTTPS_PROXY", environments.url()}, {"NO_PROXY", "127.0.0.1"}},
       "代理:Buff、悠悠有品和通知的请求都经由代理 " + ownHostPort + " 发送",
       true,
       false},
      {"none",
       "proxy: \"\"\n",
       {{"HTTPS_PROXY", environments.url()}, {"ALL_PROXY", environments.url()}},
       "代理:不使用代理，Buff、悠悠有品和通知的请求都直接发送（不管系统设置的代理）",
       false,
       false},
      // Without the key, as before it: the environment's proxy.
      {"no key", "", {{"HTTPS_PROXY", environments.url()}}, "", false, true},
      // A socks5:// one would have the names looked up here: it is used as socks5h://, saying so.
      {"no key, socks5://",
       "",
       {{"HTTPS_PROXY", "socks5://127.0.0.1:" + std::to_string(environments.port())}},
       "代理:环境变量 HTTPS_PROXY 的 socks5:// 代理 127.0.0.1:" + std::to_string(environments.port()) +
           " 按 socks5h:// 使用，由代理查询市场的域名",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t ownBefore = own.tunnels().size(), environmentsBefore = environments.tunnels().size();
    const std::size_t robotBefore = robot.requests().size();
    ConnectProxy& through = c.viaOwn ? own : environments;
    const std::size_t robotTunnelsBefore = through.tunnelsTo(robot.port());
    start(c.proxyLine);
    const RunResult r = run(c.env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lineWith(r, "代理:"), c.line);
    ASSERT_EQ(robot.requests().size(), robotBefore + 1) << "the notification";
    ASSERT_EQ(market->requests().size(), 6u) << "two checks, the key, two lists, one batch";

    // Every connection the market had came through the proxy, and the notification's too.
    const bool viaAny = c.viaOwn || c.viaEnvironments;
    EXPECT_EQ(static_cast<int>(through.tunnelsTo(marketPort())), viaAny ? marketConnections() : 0);
    EXPECT_EQ(through.tunnelsTo(robot.port()) - robotTunnelsBefore, viaAny ? 1u : 0u);
    EXPECT_EQ(own.tunnels().size() - ownBefore, c.viaOwn ? static_cast<std::size_t>(marketConnections()) + 1 : 0u);
    EXPECT_EQ(environments.tunnels().size() - environmentsBefore,
              c.viaEnvironments ? static_cast<std::size_t>(marketConnections()) + 1 : 0u);
  }
}

TEST_F(FolderProxy, AProxyThatCannotBeUsedSendsTheNotificationNowhereElse) {
  ConnectProxy own, environments;
  own.start();
  environments.start();
  const std::string notSent =
      "通知未发送：config.txt 里的代理(proxy)无法使用，通知只经由这个代理发送，不会改为直接发送或经由系统设置的代理";

  // A first run: its stop is told to nobody rather than directly or through the environment's proxy.
  struct Case {
    std::string proxy;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"socks5://127.0.0.1:" + std::to_string(own.port()), {{"HTTPS_PROXY", environments.url()}}},
      {"http://127.0.0.1:99999", {}},
      {"ftp://127.0.0.1:" + std::to_string(own.port()), {{"ALL_PROXY", environments.url()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    start("proxy: " + c.proxy + "\n");
    const RunResult r = run(c.env);
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_EQ(lineWith(r, "通知未发送："), notSent) << r.out;
    EXPECT_TRUE(market->requests().empty());
  }
  EXPECT_TRUE(robot.requests().empty()) << "the stop went out by another road";
  EXPECT_TRUE(own.tunnels().empty());
  EXPECT_TRUE(environments.tunnels().empty());

  // In rounds the round whose proxy cannot be used is told through the series' last good one.
  start("");
  const std::string rounds = dir.read("config.txt") + "every: 1s\n";
  dir.write("config.txt", rounds + "proxy: " + own.url() + "\n");
  RunOptions o = options({{"HTTPS_PROXY", environments.url()}});
  o.env["SHOPMIRROR_MIN_EVERY_SECONDS"] = "1";
  o.answerPrompt = false;
  o.watch = watchRounds(2, [&](std::size_t) {
    dir.write("config.txt", rounds + "proxy: socks5://127.0.0.1:" + std::to_string(own.port()) + "\n");
  });
  const RunResult r = runProgram(exe, o);
  EXPECT_EQ(r.exitCode, 4) << r.out;
  EXPECT_NE(lineWith(r, "第2轮结束：配置文件缺失或有误。"), "") << r.out;
  EXPECT_EQ(lineWith(r, "通知未发送："), "") << r.out;
  ASSERT_EQ(robot.requests().size(), 2u);
  EXPECT_NE(robot.requests()[1].body.find("配置文件缺失或有误"), std::string::npos) << robot.requests()[1].body;
  EXPECT_EQ(own.tunnelsTo(robot.port()), 2u);
  EXPECT_TRUE(environments.tunnels().empty());
}

TEST_F(FolderProxy, APasswordGoesToTheProxyOnlyAndAProxyThatFailsEndsAsAnUnreachableMarket) {
  ConnectProxy guarded("shop", kSecret);
  guarded.start();
  // As tinyproxy answers a wrong password.
  ConnectProxy tiny("shop", kSecret);
  tiny.answerWrongPasswordWith(401);
  tiny.start();
  // A SOCKS5 proxy that works but cannot reach the market's host.
  ConnectProxy cutOff("shop", kSecret);
  cutOff.refuseTunnels(0, 4);
  cutOff.start();
  // A port on which nothing listens: the proxy just stopped.
  std::uint16_t closed = 0;
  {
    ConnectProxy gone;
    gone.start();
    closed = gone.port();
  }
  auto at = [](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
  const std::string password = "shop:" + std::string(kSecret);
  const std::string advice = "，请检查 config.txt 里代理(proxy)的用户名和密码";
  struct Case {
    std::string name;
    std::string proxy;  // config.txt's; empty: none, the environment's
    std::map<std::string, std::string> env;
    std::uint16_t port;  // of the proxy
    int exitCode;
    std::string line;  // the line that ends the run; empty: it completes
  } cases[] = {
      {"the right password", "http://" + password + "@" + at(guarded.port()), {}, guarded.port(), 0, ""},
      {"a wrong password",
       "http://" + password + "-old@" + at(guarded.port()),
       {},
       guarded.port(),
       7,
       "代理 " + at(guarded.port()) + " 拒绝了用户名或密码（407）" + advice},
      {"a wrong password answered 401",
       "http://" + password + "-old@" + at(tiny.port()),
       {},
       tiny.port(),
       7,
       "代理 " + at(tiny.port()) + " 拒绝了用户名或密码（401）" + advice},
      {"socks5h, a wrong password",
       "socks5h://" + password + "-old@" + at(guarded.port()),
       {},
       guarded.port(),
       7,
       "代理 " + at(guarded.port()) + " 拒绝了用户名或密码" + advice},
      {"socks5h, the market out of its reach",
       "socks5h://" + password + "@" + at(cutOff.port()),
       {},
       cutOff.port(),
       7,
       "代理 " + at(cutOff.port()) + " 无法连接到 MARKET（主机不可达），请稍后再试，或换一个代理"},
      {"nothing listens",
       "http://" + password + "@" + at(closed),
       {},
       closed,
       7,
       "无法连接代理 " + at(closed) +
           "：连接被拒绝或无法到达。请确认代理正在运行、config.txt 里代理(proxy)的地址和端口正确"},
      // The environment's proxy is named, with the variable it came from; the cookies are not blamed.
      {"the environment's, nothing listens",
       "",
       {{"HTTPS_PROXY", "http://" + password + "@" + at(closed)}},
       closed,
       7,
       "无法连接代理 " + at(closed) +
           "：连接被拒绝或无法到达。请确认代理正在运行、环境变量 HTTPS_PROXY 里代理的地址和端口正确；不用这个代理时，"
           "在 config.txt 里写 proxy: \"\""},
      {"the environment's, a wrong password",
       "",
       {{"HTTPS_PROXY", "http://" + password + "-old@" + at(guarded.port())}},
       guarded.port(),
       7,
       "代理 " + at(guarded.port()) + " 拒绝了用户名或密码（407），请检查环境变量 HTTPS_PROXY 里代理的用户名和密码"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.proxy.empty() ? "" : "proxy: " + c.proxy + "\n");
    const std::size_t tunnelsBefore = guarded.tunnels().size();
    std::map<std::string, std::string> env = c.env;
    // With the key, the environment's proxy plays no part.
    if (!c.proxy.empty()) env["HTTPS_PROXY"] = "http://" + at(closed);
    const RunResult r = run(env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(lineWith(r, "代理:"), c.proxy.empty() ? ""
                                                    : "代理:Buff、悠悠有品和通知的请求都经由代理 " + at(c.port) +
                                                          " 发送（使用 config.txt 里的用户名和密码）");
    if (c.line.empty()) {
      EXPECT_EQ(market->requests().size(), 6u);
      const auto tunnels = guarded.tunnels();
      ASSERT_GT(tunnels.size(), tunnelsBefore);
      for (std::size_t i = tunnelsBefore; i < tunnels.size(); ++i)
        EXPECT_EQ(tunnels[i].authorization, basicAuthorization("shop", kSecret));
    } else {
      EXPECT_TRUE(market->requests().empty()) << "the market is never reached";
      // The market's host and port, which each start picks anew.
      std::string line = c.line;
      if (const std::size_t m = line.find("MARKET"); m != std::string::npos)
        line.replace(m, 6, market->origin().substr(std::string("https://").size()));
      const auto lines = splitLines(r.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << r.out;
      EXPECT_EQ(lineWith(r, "获取不到账号ID"), "") << "the cookies are not blamed";
      EXPECT_EQ(lineWith(r, market->origin()), "") << "the market is not named";
    }
    EXPECT_EQ(everythingShown(r).find(kSecret), std::string::npos);
  }
}

}  // namespace

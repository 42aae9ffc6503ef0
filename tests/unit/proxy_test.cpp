// The proxy of config.txt: its address as the seller writes it, and a market session (and a
// notification) through a local CONNECT proxy on 127.0.0.1, beside the environment's proxy.
#include "market/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "connect_proxy.h"
#include "https_server.h"
#include "market/market_client.h"
#include "market/notify.h"

namespace {

using testsupport::ConnectProxy;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

TEST(ProxyAddress, SchemesHostsPortsAndTheUserApart) {
  struct Case {
    const char* text;
    const char* address;
    const char* hostPort;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://127.0.0.1:7890", "http://127.0.0.1:7890", "127.0.0.1:7890", "", ""},
      {"  HTTP://Proxy.Example:8080/ ", "http://proxy.example:8080", "proxy.example:8080", "", ""},
      {"https://proxy.example", "https://proxy.example:443", "proxy.example:443", "", ""},
      {"http://proxy.example", "http://proxy.example:80", "proxy.example:80", "", ""},
      {"socks5h://10.0.0.2", "socks5h://10.0.0.2:1080", "10.0.0.2:1080", "", ""},
      {"socks5h://shop:pa55@[::1]:1081", "socks5h://[::1]:1081", "[::1]:1081", "shop", "pa55"},
      // A password may hold "@" and ":", written as they are or percent-encoded.
      {"http://shop:p@ss:w%40rd@proxy.example:3128", "http://proxy.example:3128", "proxy.example:3128", "shop",
       "p@ss:w@rd"},
      {"http://only-user@proxy.example:3128", "http://proxy.example:3128", "proxy.example:3128", "only-user", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parseProxy(c.text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->direct());
    EXPECT_EQ(p->address(), c.address);
    EXPECT_EQ(p->hostPort(), c.hostPort);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
  }
}

TEST(ProxyAddress, AnUnusableAddressIsRefusedWithAReasonThatNeverQuotesIt) {
  // Every text holds "5ecret" where a mistyped password could stand: no reason may repeat it.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"127.0.0.1:5ecret", "应以 http://、https:// 或 socks5h:// 开头，例如 http://127.0.0.1:7890"},
      {"ftp://u:5ecret@proxy.example:21", "只支持 http://、https:// 和 socks5h:// 代理"},
      {"socks5://u:5ecret@proxy.example:1080", "socks5:// 会在本机查询市场的域名，请写 socks5h://（由代理查询域名）"},
      {"http://u:5ecret@", "缺少代理的主机名或 IP 地址"},
      {"http://u:5ecret@:8080", "缺少代理的主机名或 IP 地址"},
      {"http://u:5ecret:8080", "端口无效：应为 1 到 65535 的数字"},
      {"http://proxy.example:65536/5ecret", "代理地址只能写到端口为止，后面不能有路径"},
      {"http://proxy.example:0", "端口无效：应为 1 到 65535 的数字"},
      {"http://proxy.example:", "冒号后面缺少端口"},
      {"http://u 5ecret@proxy.example", "用户名或密码里有空格或控制字符（请写成 %20 这样的形式）"},
      {"http://5ecret proxy.example:80", "主机名无效：只能有字母、数字、点和连字符"},
      {"http://u:5ecret%zz@proxy.example",
       "用户名或密码里的 % 后面应是两位十六进制数（特殊字符请写成 %40 这样的形式）"},
      {"http://:5ecret@proxy.example", "写了密码却没有用户名"},
      {"http://u:5ecret@[::1", "IPv6 地址缺少 ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parseProxy(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.reason);
    EXPECT_EQ(p.error().find("5ecret"), std::string::npos);
  }
}

// A port on 127.0.0.1 that refuses connections: bound for the test's life, never listening.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
      port_ = ntohs(at.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The proxy variables of the environment for one test, put back after it.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& set) {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "no_proxy",
                                           "NO_PROXY",    "all_proxy",   "ALL_PROXY"};
  std::map<std::string, std::string> saved_;
};

class ProxySession : public ::testing::Test {
 protected:
  void SetUp() override {
    market.onRequest([](const Request&, Response& res) { res.body = R"({"code":"OK"})"; });
    market.start();
    testsupport::trustCa(market.caFile());
    own.start();
    environments.start();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(market.port()); }

  TestServer market;
  ConnectProxy own;           // the one config.txt names
  ConnectProxy environments;  // the one HTTPS_PROXY names
};

TEST_F(ProxySession, EveryRequestGoesThroughTheOwnProxyAndNoneThroughTheEnvironments) {
  struct Case {
    const char* name;
    std::optional<std::string> proxy;  // nullopt: the key absent; "": none
    std::map<std::string, std::string> env;
    std::size_t ownTunnels, environmentTunnels;
  } cases[] = {
      // As before the key: HTTPS_PROXY is taken, and NO_PROXY keeps it off a host it names.
      {"absent", std::nullopt, {{"HTTPS_PROXY", environments.url()}}, 0, 1},
      {"absent, NO_PROXY", std::nullopt, {{"HTTPS_PROXY", environments.url()}, {"NO_PROXY", "127.0.0.1"}}, 0, 0},
      // The folder's own proxy takes every host, NO_PROXY or not.
      {"own", own.url(), {{"HTTPS_PROXY", environments.url()}, {"NO_PROXY", "127.0.0.1"}}, 1, 0},
      {"own, lower case", own.url(), {{"https_proxy", environments.url()}, {"no_proxy", "*"}}, 1, 0},
      // "": none at all, whatever the environment names (ALL_PROXY too).
      {"none", "", {{"HTTPS_PROXY", environments.url()}, {"ALL_PROXY", environments.url()}}, 0, 0},
  };
  std::size_t ownBefore = 0, environmentBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    SessionOptions options;
    if (c.proxy) options.proxy = c.proxy->empty() ? Proxy{} : *parseProxy(*c.proxy);
    MarketSession session(options);
    const MarketReply reply = session.newCall().perform("GET", market.origin() + "/account/api/user/info");
    EXPECT_EQ(reply.status, 200) << reply.error.value_or("");
    EXPECT_FALSE(reply.proxyFailure);
    EXPECT_EQ(own.tunnels().size() - ownBefore, c.ownTunnels);
    EXPECT_EQ(environments.tunnels().size() - environmentBefore, c.environmentTunnels);
    ownBefore = own.tunnels().size();
    environmentBefore = environments.tunnels().size();
  }
  for (const auto& t : own.tunnels()) EXPECT_EQ(t.target, target());
}

TEST_F(ProxySession, AUserAndPasswordGoToTheProxyOnly) {
  ConnectProxy guarded("shop", "pa5s:w@rd");
  guarded.start();
  ProxyEnvironment env(std::map<std::string, std::string>{});
  SessionOptions options;
  options.proxy = *parseProxy("http://shop:pa5s:w%40rd@127.0.0.1:" + std::to_string(guarded.port()));
  MarketSession session(options);
  const MarketReply reply = session.newCall().perform("GET", market.origin() + "/account/api/user/info");
  EXPECT_EQ(reply.status, 200) << reply.error.value_or("");
  ASSERT_EQ(guarded.tunnels().size(), 1u);
  EXPECT_TRUE(guarded.tunnels()[0].opened);
  EXPECT_EQ(guarded.tunnels()[0].authorization, testsupport::basicAuthorization("shop", "pa5s:w@rd"));
  ASSERT_EQ(market.requests().size(), 1u);
  EXPECT_EQ(market.requests()[0].header("Proxy-Authorization"), "");
}

TEST_F(ProxySession, AFailureAtTheOwnProxyNamesItAndNeverItsPassword) {
  ConnectProxy guarded("shop", "right");
  guarded.start();
  ClosedPort closed;
  struct Case {
    const char* name;
    std::optional<std::string> proxy;
    std::map<std::string, std::string> env;
    std::optional<std::string> hostPort;  // nullopt: not told as a failure at the proxy
    long status;
  } cases[] = {
      {"nothing listens",
       "http://shop:5ecret@127.0.0.1:" + std::to_string(closed.port()),
       {},
       "127.0.0.1:" + std::to_string(closed.port()),
       0},
      {"socks5h, nothing listens",
       "socks5h://shop:5ecret@127.0.0.1:" + std::to_string(closed.port()),
       {},
       "127.0.0.1:" + std::to_string(closed.port()),
       0},
      {"wrong password",
       "http://shop:5ecret@127.0.0.1:" + std::to_string(guarded.port()),
       {},
       "127.0.0.1:" + std::to_string(guarded.port()),
       407},
      {"no password",
       "http://127.0.0.1:" + std::to_string(guarded.port()),
       {},
       "127.0.0.1:" + std::to_string(guarded.port()),
       407},
      // The environment's proxy fails as it always did: an error, no failure of a proxy of our own.
      {"the environment's",
       std::nullopt,
       {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(closed.port())}},
       std::nullopt,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    SessionOptions options;
    if (c.proxy) options.proxy = *parseProxy(*c.proxy);
    MarketSession session(options);
    const MarketReply reply = session.newCall().perform("GET", market.origin() + "/account/api/user/info");
    EXPECT_FALSE(reply.status);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->find("5ecret"), std::string::npos) << *reply.error;
    EXPECT_EQ(reply.proxyFailure.has_value(), c.hostPort.has_value()) << *reply.error;
    if (!reply.proxyFailure || !c.hostPort) continue;
    EXPECT_EQ(reply.proxyFailure->hostPort, *c.hostPort);
    EXPECT_EQ(reply.proxyFailure->status, c.status) << reply.proxyFailure->cause;
    EXPECT_FALSE(reply.proxyFailure->cause.empty());
    EXPECT_EQ(reply.proxyFailure->cause.find("5ecret"), std::string::npos) << reply.proxyFailure->cause;
  }
  EXPECT_TRUE(market.requests().empty());
}

TEST_F(ProxySession, ANotificationGoesThroughTheOwnProxyToo) {
  ProxyEnvironment env(std::map<std::string, std::string>{{"NO_PROXY", "127.0.0.1"}});
  TestServer robot(market.certificates());
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  const auto target = parseNotifyTarget(robot.origin() + "/robot/send?access_token=t0ken");
  ASSERT_TRUE(target) << target.error();
  const Delivery d = deliver(*target, testMessage("2026-12-16 10:30:00"), kNotifyTimeLimit, *parseProxy(own.url()));
  EXPECT_TRUE(d.delivered) << d.error;
  ASSERT_EQ(own.tunnels().size(), 1u);
  EXPECT_EQ(own.tunnels()[0].target, "127.0.0.1:" + std::to_string(robot.port()));
  EXPECT_EQ(robot.requests().size(), 1u);
}

}  // namespace

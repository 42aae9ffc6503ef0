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
#include "tls_certs.h"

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
    options.caBundle = market.caFile();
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
  options.caBundle = market.caFile();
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

TEST_F(ProxySession, AFailureAtTheProxyIsNamedForWhatItIsAndNeverWithItsPassword) {
  ConnectProxy guarded("shop", "right");
  guarded.start();
  // As tinyproxy answers a wrong password.
  ConnectProxy tiny("shop", "right");
  tiny.answerWrongPasswordWith(401);
  tiny.start();
  // One that works but cannot reach the market, as each case sets it.
  ConnectProxy gateway;
  gateway.start();
  // An https:// proxy whose certificate no trusted root signed.
  ConnectProxy untrusted;
  untrusted.useTls(makeTestCertificates());
  untrusted.start();
  ClosedPort closed;
  using Kind = ProxyFailure::Kind;
  const std::string closedAt = "127.0.0.1:" + std::to_string(closed.port());
  const std::string guardedAt = "127.0.0.1:" + std::to_string(guarded.port());
  const std::string gatewayAt = "127.0.0.1:" + std::to_string(gateway.port());
  const std::string withSecret = "shop:5ecret@";
  auto own = [](const std::string& scheme, const std::string& userInfo, const std::string& at) {
    return std::optional<std::string>(scheme + "://" + userInfo + at);
  };
  struct Case {
    const char* name;
    std::optional<std::string> proxy;  // config.txt's; nullopt: the environment's
    std::map<std::string, std::string> env;
    std::pair<int, int> refusal;  // what `gateway` answers: an HTTP status, a SOCKS5 reply
    std::optional<Kind> kind;     // nullopt: not told as a failure at a proxy
    std::string hostPort, variable;
    long status;
    std::string reason;  // empty: libcurl's text
  } cases[] = {
      {"nothing listens",
       own("http", withSecret, closedAt),
       {},
       {},
       Kind::Unreachable,
       closedAt,
       "",
       0,
       "连接被拒绝或无法到达"},
      {"socks5h, nothing listens",
       own("socks5h", withSecret, closedAt),
       {},
       {},
       Kind::Unreachable,
       closedAt,
       "",
       0,
       "连接被拒绝或无法到达"},
      {"wrong password", own("http", withSecret, guardedAt), {}, {}, Kind::Credentials, guardedAt, "", 407, ""},
      {"no password", own("http", "", guardedAt), {}, {}, Kind::Credentials, guardedAt, "", 407, ""},
      {"wrong password, 401",
       own("http", withSecret, "127.0.0.1:" + std::to_string(tiny.port())),
       {},
       {},
       Kind::Credentials,
       "127.0.0.1:" + std::to_string(tiny.port()),
       "",
       401,
       ""},
      {"socks5h, wrong password",
       own("socks5h", withSecret, guardedAt),
       {},
       {},
       Kind::Credentials,
       guardedAt,
       "",
       0,
       ""},
      {"socks5h, no password", own("socks5h", "", guardedAt), {}, {}, Kind::Credentials, guardedAt, "", 0, ""},
      // The proxy works; the market is out of its reach.
      {"socks5h, general failure",
       own("socks5h", "", gatewayAt),
       {},
       {0, 1},
       Kind::TargetUnreachable,
       gatewayAt,
       "",
       0,
       "代理报告一般性错误，例如查不到这个域名"},
      {"socks5h, host unreachable",
       own("socks5h", "", gatewayAt),
       {},
       {0, 4},
       Kind::TargetUnreachable,
       gatewayAt,
       "",
       0,
       "主机不可达"},
      {"socks5h, connection refused",
       own("socks5h", "", gatewayAt),
       {},
       {0, 5},
       Kind::TargetUnreachable,
       gatewayAt,
       "",
       0,
       "连接被拒绝"},
      {"socks5h, not allowed",
       own("socks5h", "", gatewayAt),
       {},
       {0, 2},
       Kind::Refused,
       gatewayAt,
       "",
       0,
       "代理的规则不允许这个连接"},
      {"502", own("http", "", gatewayAt), {}, {502, 0}, Kind::TargetUnreachable, gatewayAt, "", 502, "502，连接失败"},
      {"503",
       own("http", "", gatewayAt),
       {},
       {503, 0},
       Kind::TargetUnreachable,
       gatewayAt,
       "",
       503,
       "503，暂时无法连接"},
      {"504", own("http", "", gatewayAt), {}, {504, 0}, Kind::TargetUnreachable, gatewayAt, "", 504, "504，连接超时"},
      {"403", own("http", "", gatewayAt), {}, {403, 0}, Kind::Refused, gatewayAt, "", 403, ""},
      {"https, untrusted certificate",
       own("https", withSecret, "127.0.0.1:" + std::to_string(untrusted.port())),
       {},
       {},
       Kind::Certificate,
       "127.0.0.1:" + std::to_string(untrusted.port()),
       "",
       0,
       "证书不受信任"},
      // The environment's, named with the variable it came from.
      {"HTTPS_PROXY",
       std::nullopt,
       {{"HTTPS_PROXY", "http://" + withSecret + closedAt}},
       {},
       Kind::Unreachable,
       closedAt,
       "HTTPS_PROXY",
       0,
       "连接被拒绝或无法到达"},
      {"https_proxy",
       std::nullopt,
       {{"https_proxy", "http://" + withSecret + guardedAt}},
       {},
       Kind::Credentials,
       guardedAt,
       "https_proxy",
       407,
       ""},
      {"ALL_PROXY, HTTPS_PROXY empty",
       std::nullopt,
       {{"HTTPS_PROXY", ""}, {"ALL_PROXY", "socks5h://" + withSecret + guardedAt}},
       {},
       Kind::Credentials,
       guardedAt,
       "ALL_PROXY",
       0,
       ""},
      {"all_proxy, no scheme",
       std::nullopt,
       {{"all_proxy", gatewayAt}},
       {503, 0},
       Kind::TargetUnreachable,
       gatewayAt,
       "all_proxy",
       503,
       "503，暂时无法连接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    gateway.refuseTunnels(c.refusal.first, static_cast<std::uint8_t>(c.refusal.second));
    SessionOptions options;
    options.caBundle = market.caFile();
    if (c.proxy) options.proxy = *parseProxy(*c.proxy);
    MarketSession session(options);
    const MarketReply reply = session.newCall().perform("GET", market.origin() + "/account/api/user/info");
    EXPECT_FALSE(reply.status);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->find("5ecret"), std::string::npos) << *reply.error;
    ASSERT_EQ(reply.proxyFailure.has_value(), c.kind.has_value()) << *reply.error;
    if (!reply.proxyFailure) continue;
    const ProxyFailure& f = *reply.proxyFailure;
    EXPECT_EQ(f.kind, *c.kind) << f.cause;
    EXPECT_EQ(f.hostPort, c.hostPort);
    EXPECT_EQ(f.variable, c.variable);
    EXPECT_EQ(f.target, target());
    EXPECT_EQ(f.status, c.status) << f.cause;
    EXPECT_EQ(f.reason, c.reason) << f.cause;
    EXPECT_FALSE(f.cause.empty());
    EXPECT_EQ(f.cause.find("5ecret"), std::string::npos) << f.cause;
  }
  EXPECT_TRUE(market.requests().empty());
}

// NO_PROXY keeps the environment's proxy off a host as libcurl does, and a failure is the proxy's
// exactly when the request went to it: through a proxy that is down (the market up), and through one
// that works to a market that is down.
TEST(EnvironmentProxy, AFailureIsTheProxysExactlyWhenNoProxyLeavesTheHostToIt) {
  TestServer market(makeTestCertificates({"shop.test"}));
  market.onRequest([](const Request&, Response& res) { res.body = R"({"code":"OK"})"; });
  market.start();
  ConnectProxy working;
  working.start();
  ClosedPort down, marketDown;
  struct Case {
    const char* host;
    std::map<std::string, std::string> noProxy;
    bool exempt;
  } cases[] = {
      {"127.0.0.1", {{"NO_PROXY", "127.0.0.1"}}, true},
      {"127.0.0.1", {{"no_proxy", "*"}}, true},
      {"127.0.0.1", {{"no_proxy", "127.0.0.0/8"}}, true},
      {"127.0.0.1", {{"no_proxy", "127.0.0.2/31"}}, false},
      {"127.0.0.1", {{"no_proxy", "example.com 127.0.0.1"}}, true},
      {"127.0.0.1", {{"no_proxy", "example.com,,127.0.0.1 ,x"}}, true},
      {"127.0.0.1", {{"no_proxy", "*,example.com"}}, false},
      {"127.0.0.1", {{"no_proxy", "localhost"}}, false},
      {"127.0.0.1", {{"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}, true},
      {"shop.test", {{"no_proxy", ".test"}}, true},
      {"shop.test", {{"no_proxy", "SHOP.TEST."}}, true},
      {"shop.test", {{"no_proxy", "op.test"}}, false},
      {"shop.test", {{"no_proxy", "*.test"}}, false},
      {"shop.test", {}, false},
  };
  for (const Case& c : cases) {
    // The value libcurl takes: no_proxy, else NO_PROXY.
    auto value = [&c](const char* name) {
      const auto it = c.noProxy.find(name);
      return it == c.noProxy.end() ? std::string() : it->second;
    };
    const std::string list = value("no_proxy").empty() ? value("NO_PROXY") : value("no_proxy");
    SCOPED_TRACE(std::string(c.host) + ", NO_PROXY " + list);
    EXPECT_EQ(noProxyExempts(list, c.host), c.exempt);
    for (const bool proxyDown : {true, false}) {
      SCOPED_TRACE(proxyDown ? "the proxy down" : "the market down");
      std::map<std::string, std::string> vars = c.noProxy;
      vars["HTTPS_PROXY"] = proxyDown ? "http://127.0.0.1:" + std::to_string(down.port()) : working.url();
      ProxyEnvironment env(vars);
      const int port = proxyDown ? market.port() : marketDown.port();
      SessionOptions options;
      options.caBundle = market.caFile();
      options.resolve = {"shop.test:" + std::to_string(port) + ":127.0.0.1"};
      MarketSession session(options);
      const MarketReply reply =
          session.newCall().perform("GET", "https://" + std::string(c.host) + ":" + std::to_string(port) + "/");
      if (proxyDown && c.exempt) {
        EXPECT_EQ(reply.status, 200) << reply.error.value_or("");
        continue;
      }
      ASSERT_TRUE(reply.error);
      ASSERT_EQ(reply.proxyFailure.has_value(), !c.exempt) << *reply.error;
      if (reply.proxyFailure) {
        EXPECT_EQ(reply.proxyFailure->kind,
                  proxyDown ? ProxyFailure::Kind::Unreachable : ProxyFailure::Kind::TargetUnreachable);
      }
    }
  }
}

TEST(EnvironmentProxy, TheVariableIsReadAsLibcurlReadsIt) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> variable;  // nullopt: none
    std::string scheme, hostPort, user, password;
  } cases[] = {
      {{{"HTTPS_PROXY", "http://proxy.example:3128"}}, "HTTPS_PROXY", "http", "proxy.example:3128", "", ""},
      // libcurl's own ports and scheme when the value names none.
      {{{"https_proxy", "Proxy.Example"}}, "https_proxy", "http", "proxy.example:1080", "", ""},
      {{{"HTTPS_PROXY", "https://proxy.example"}}, "HTTPS_PROXY", "https", "proxy.example:443", "", ""},
      {{{"ALL_PROXY", "socks5://shop:p%40ss@[::1]:1081"}}, "ALL_PROXY", "socks5", "[::1]:1081", "shop", "p@ss"},
      // The lower-case name first, an empty one as none, HTTPS_PROXY before ALL_PROXY.
      {{{"https_proxy", "http://a.example:1"}, {"HTTPS_PROXY", "http://b.example:2"}},
       "https_proxy",
       "http",
       "a.example:1",
       "",
       ""},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://b.example:2"}}, "HTTPS_PROXY", "http", "b.example:2", "", ""},
      {{{"all_proxy", "http://a.example:1"}, {"HTTPS_PROXY", "http://b.example:2"}},
       "HTTPS_PROXY",
       "http",
       "b.example:2",
       "",
       ""},
      {{{"all_proxy", "http://a.example:1"}, {"ALL_PROXY", "http://b.example:2"}},
       "all_proxy",
       "http",
       "a.example:1",
       "",
       ""},
      {{{"HTTPS_PROXY", ""}}, std::nullopt, "", "", "", ""},
      {{}, std::nullopt, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("none") + " " + c.hostPort);
    ProxyEnvironment env(c.env);
    const auto found = environmentProxy();
    ASSERT_EQ(found.has_value(), c.variable.has_value());
    if (!found) continue;
    EXPECT_EQ(found->variable, *c.variable);
    EXPECT_EQ(found->proxy.scheme, c.scheme);
    EXPECT_EQ(found->proxy.hostPort(), c.hostPort);
    EXPECT_EQ(found->proxy.user, c.user);
    EXPECT_EQ(found->proxy.password, c.password);
  }
}

// The markets' names are looked up by the proxy, not on this machine: the tunnel names the host.
TEST(EnvironmentProxy, ASocks5ProxyIsUsedAsSocks5h) {
  TestServer market(makeTestCertificates({"shop.test"}));
  market.onRequest([](const Request&, Response& res) { res.body = R"({"code":"OK"})"; });
  market.start();
  ConnectProxy socks("shop", "pa55");
  socks.start();
  ProxyEnvironment env({{"HTTPS_PROXY", "socks5://shop:pa55@127.0.0.1:" + std::to_string(socks.port())}});
  SessionOptions options;
  options.caBundle = market.caFile();
  // Were the name looked up here, it would be 127.0.0.1.
  options.resolve = {"shop.test:" + std::to_string(market.port()) + ":127.0.0.1"};
  MarketSession session(options);
  const MarketReply reply =
      session.newCall().perform("GET", "https://shop.test:" + std::to_string(market.port()) + "/");
  EXPECT_EQ(reply.status, 200) << reply.error.value_or("");
  ASSERT_EQ(socks.tunnels().size(), 1u);
  EXPECT_TRUE(socks.tunnels()[0].socks);
  EXPECT_EQ(socks.tunnels()[0].target, "shop.test:" + std::to_string(market.port()));
  EXPECT_EQ(socks.tunnels()[0].authorization, testsupport::basicAuthorization("shop", "pa55"));

  // NO_PROXY still keeps it off the hosts it names.
  ProxyEnvironment exempt(
      {{"HTTPS_PROXY", "socks5://127.0.0.1:" + std::to_string(socks.port())}, {"NO_PROXY", "shop.test"}});
  MarketSession direct(options);
  EXPECT_EQ(direct.newCall().perform("GET", "https://shop.test:" + std::to_string(market.port()) + "/").status, 200);
  EXPECT_EQ(socks.tunnels().size(), 1u);
}

TEST_F(ProxySession, AnHttpsProxysCertificateIsCheckedAgainstTheDeploymentsBundle) {
  // The market's CA signed the proxy's certificate too: the bundle of the test trusts both.
  ConnectProxy secure;
  secure.useTls(market.certificates());
  secure.start();
  struct Case {
    const char* name;
    std::optional<std::string> proxy;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"config.txt's", secure.httpsUrl(), {}},
      {"the environment's", std::nullopt, {{"HTTPS_PROXY", secure.httpsUrl()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = secure.tunnels().size();
    ProxyEnvironment env(c.env);
    SessionOptions options;
    options.caBundle = market.caFile();
    if (c.proxy) options.proxy = *parseProxy(*c.proxy);
    MarketSession session(options);
    const MarketReply reply = session.newCall().perform("GET", market.origin() + "/account/api/user/info");
    EXPECT_EQ(reply.status, 200) << reply.error.value_or("");
    EXPECT_EQ(secure.tunnelsTo(market.port()) - before, 1u);
  }
}

TEST_F(ProxySession, ANotificationGoesThroughTheOwnProxyToo) {
  ProxyEnvironment env(std::map<std::string, std::string>{{"NO_PROXY", "127.0.0.1"}});
  TestServer robot(market.certificates());
  robot.onRequest([](const Request&, Response& res) { res.body = R"({"errcode":0,"errmsg":"ok"})"; });
  robot.start();
  const auto target = parseNotifyTarget(robot.origin() + "/robot/send?access_token=t0ken");
  ASSERT_TRUE(target) << target.error();
  SessionOptions viaOwn;
  viaOwn.proxy = *parseProxy(own.url());
  viaOwn.caBundle = market.caFile();
  const tl::expected<void, std::string> d =
      deliver(*target, testMessage("2026-12-16 10:30:00"), kNotifyTimeLimit, viaOwn);
  EXPECT_TRUE(d.has_value()) << d.error();
  ASSERT_EQ(own.tunnels().size(), 1u);
  EXPECT_EQ(own.tunnels()[0].target, "127.0.0.1:" + std::to_string(robot.port()));
  EXPECT_EQ(robot.requests().size(), 1u);
}

}  // namespace

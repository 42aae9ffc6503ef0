// The line that names a proxy when a request failed because of it: what it says for each failure,
// for config.txt's proxy and for the environment's, and what the log keeps.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "stage_harness.h"
#include "stages/account_check.h"

using namespace testsupport;

namespace {

using Kind = ProxyFailure::Kind;

class ProxyLine : public StageTest {};

TEST_F(ProxyLine, SaysWhatFailedAndWhereTheProxyWasWrittenInChinese) {
  const std::string own = "，请检查 config.txt 里代理(proxy)的用户名和密码";
  const std::string ownAddress = "。请确认代理正在运行、config.txt 里代理(proxy)的地址和端口正确";
  const std::string envAddress =
      "。请确认代理正在运行、环境变量 HTTPS_PROXY 里代理的地址和端口正确；不用这个代理时，在 config.txt 里写 proxy: "
      "\"\"";
  struct Case {
    const char* name;
    Kind kind;
    std::string variable;
    long status;
    std::string reason, cause;
    std::string line;
  } cases[] = {
      {"refused", Kind::Unreachable, "", 0, "连接被拒绝或无法到达",
       "Failed to connect to 10.0.0.2 port 3128 after 0 ms: Couldn't connect to server",
       "无法连接代理 10.0.0.2:3128：连接被拒绝或无法到达" + ownAddress},
      // libcurl's own text where no cause is known, without its full stop before the Chinese one.
      {"unknown", Kind::Unreachable, "", 0, "", "Received invalid version in initial SOCKS5 response.",
       "无法连接代理 10.0.0.2:3128：Received invalid version in initial SOCKS5 response" + ownAddress},
      {"the environment's", Kind::Unreachable, "HTTPS_PROXY", 0, "找不到这个主机名",
       "Could not resolve proxy: proxy.example", "无法连接代理 10.0.0.2:3128：找不到这个主机名" + envAddress},
      {"407", Kind::Credentials, "", 407, "", "CONNECT tunnel failed, response 407",
       "代理 10.0.0.2:3128 拒绝了用户名或密码（407）" + own},
      {"401", Kind::Credentials, "", 401, "", "CONNECT tunnel failed, response 401",
       "代理 10.0.0.2:3128 拒绝了用户名或密码（401）" + own},
      {"SOCKS5", Kind::Credentials, "", 0, "", "User was rejected by the SOCKS5 server (1 1).",
       "代理 10.0.0.2:3128 拒绝了用户名或密码" + own},
      {"the environment's, 407", Kind::Credentials, "https_proxy", 407, "", "CONNECT tunnel failed, response 407",
       "代理 10.0.0.2:3128 拒绝了用户名或密码（407），请检查环境变量 https_proxy 里代理的用户名和密码"},
      {"403", Kind::Refused, "", 403, "", "CONNECT tunnel failed, response 403",
       "代理 10.0.0.2:3128 拒绝转发请求（403），请检查代理的设置，或换一个代理"},
      {"SOCKS5 not allowed", Kind::Refused, "ALL_PROXY", 0, "代理的规则不允许这个连接",
       "Can't complete SOCKS5 connection to buff.163.com. (2)",
       "代理 10.0.0.2:3128（来自环境变量 "
       "ALL_PROXY）拒绝转发请求（代理的规则不允许这个连接），请检查代理的设置，或换一个代理"},
      {"the market out of reach", Kind::TargetUnreachable, "", 0, "主机不可达",
       "Can't complete SOCKS5 connection to buff.163.com. (4)",
       "代理 10.0.0.2:3128 无法连接到 buff.163.com（主机不可达），请稍后再试，或换一个代理"},
      {"the market out of the environment's reach", Kind::TargetUnreachable, "HTTPS_PROXY", 502, "502，连接失败",
       "CONNECT tunnel failed, response 502",
       "代理 10.0.0.2:3128（来自环境变量 HTTPS_PROXY）无法连接到 "
       "buff.163.com（502，连接失败），请稍后再试，或换一个代理"},
      {"certificate", Kind::Certificate, "", 0, "证书不受信任",
       "SSL certificate problem: unable to get local issuer certificate",
       "代理 10.0.0.2:3128 的证书不受信任，请确认 config.txt 里代理(proxy)的地址正确；代理的证书是自己签发的时，"
       "把签发它的根证书放进 SHOPMIRROR_CA_BUNDLE 指定的证书文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t outBefore = outLines().size(), logBefore = logLines().size();
    MarketReply reply;
    reply.error = "Get \"https://buff.163.com/account/api/user/info\": " + c.cause;
    reply.proxyFailure = ProxyFailure{c.kind, "10.0.0.2:3128", c.variable, "buff.163.com", c.status, c.reason, c.cause};
    std::optional<std::string> line;
    run([&] { line = proxyFailureLine(reply); });
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(outLines().size(), outBefore) << out();
    // libcurl's text stays in the log, with where the proxy came from.
    const auto log = logLines();
    ASSERT_EQ(log.size(), logBefore + 1);
    EXPECT_NE(log.back().find("\"message\":\"proxy failed\""), std::string::npos) << log.back();
    EXPECT_NE(log.back().find(c.cause), std::string::npos) << log.back();
    EXPECT_EQ(log.back().find("\"variable\":\"" + c.variable + "\"") != std::string::npos, !c.variable.empty());
  }
}

TEST_F(ProxyLine, SaysNothingOfAFailureThatWasNotTheProxys) {
  MarketReply reply;
  reply.error = "Get \"https://buff.163.com/\": Connection timed out after 10001 milliseconds";
  std::optional<std::string> line;
  run([&] { line = proxyFailureLine(reply); });
  EXPECT_FALSE(line);
  EXPECT_EQ(out(), "");
}

}  // namespace

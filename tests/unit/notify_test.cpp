// Notifications against local HTTPS receivers on 127.0.0.1, one per service shape: what each service
// receives, the signatures as the receiver checks them, the replies that mean "not delivered", the
// time limit, when a run's outcome is sent, --notify-test, and that no secret reaches the console or
// the log.
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "driver/notifications.h"
#include "https_server.h"
#include "market/hmac.h"
#include "market/notify.h"
#include "run/outcome.h"
#include "stage_harness.h"
#include "stages/config.h"
#include "text/json_read.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

// Every secret below holds "5ecret": a search for it finds any of them wherever it leaked.
constexpr const char* kDingToken = "dt0ken5ecretDING";
constexpr const char* kDingSecret = "SECd1ng5ecret0123456789abcdef";
constexpr const char* kWeComKey = "0a1b2c3d-weCom-5ecret-key";
constexpr const char* kFeishuHook = "f00dfeed-feishu-5ecret-hook";
constexpr const char* kFeishuSecret = "feishu5ecretSign";
constexpr const char* kSendKey = "SCT12345T5ecretSendKey";
constexpr const char* kWebhookAuth = "hook-auth-5ecret";
constexpr const char* kLeak = "5ecret";

// ---- What a receiver reads, written here independently of the program ----

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "a=1&b=2" (a query or a form body) as a map, the values decoded.
std::map<std::string, std::string> fields(std::string_view s) {
  std::map<std::string, std::string> out;
  while (!s.empty()) {
    std::string_view pair = s.substr(0, s.find('&'));
    std::size_t eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percentDecoded(pair.substr(eq + 1));
    s.remove_prefix(std::min(s.size(), pair.size() + 1));
  }
  return out;
}

std::string pathOf(const Request& r) { return r.target.substr(0, r.target.find('?')); }
std::map<std::string, std::string> queryOf(const Request& r) {
  std::size_t q = r.target.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>{} : fields(r.target.substr(q + 1));
}

std::string receiverSign(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &size);
  unsigned char b64[128] = {};
  EVP_EncodeBlock(b64, mac, static_cast<int>(size));
  return reinterpret_cast<const char*>(b64);
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A message text as a JSON string holds it (the texts here have no quote or backslash).
std::string jsonText(std::string text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.replace(at, 1, "\\n");
  return "\"" + text + "\"";
}

// ---- The receivers ----

const TestCertificates& certificates() {
  static const TestCertificates certs = makeTestCertificates();
  return certs;
}

// One receiver of one service shape: it records every request and answers as the service does when
// it accepts a message, unless the test scripts another reply.
struct Receiver {
  NotifyService service;
  std::string path;  // path and query of the configured address, the fragment not included
  std::string accepted;
  std::function<void(const Request&, Response&)> reply;  // the scripted reply, when set
  TestServer server{certificates()};                     // last: stopped before the rest goes

  Receiver(NotifyService s, std::string p, std::string ok) : service(s), path(std::move(p)), accepted(std::move(ok)) {
    server.onRequest([this](const Request& req, Response& res) {
      res.header("Content-Type", "application/json;charset=utf-8");
      res.body = accepted;
      if (reply) reply(req, res);
    });
    server.start();
  }
  std::string address(const std::string& fragment = "") const { return server.origin() + path + fragment; }
  NotifyTarget target(const std::string& fragment = "") const {
    const auto t = parseNotifyTarget(address(fragment));
    EXPECT_TRUE(t) << t.error();
    return t.value_or(NotifyTarget{});
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::vector<Request> got() const { return server.requests(); }
};

class NotifyTest : public testsupport::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    setEnv({{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}});
    ding = std::make_unique<Receiver>(NotifyService::DingTalk, std::string("/robot/send?access_token=") + kDingToken,
                                      R"({"errcode":0,"errmsg":"ok"})");
    wecom = std::make_unique<Receiver>(NotifyService::WeCom, std::string("/cgi-bin/webhook/send?key=") + kWeComKey,
                                       R"({"errcode":0,"errmsg":"ok"})");
    feishu =
        std::make_unique<Receiver>(NotifyService::Feishu, std::string("/open-apis/bot/v2/hook/") + kFeishuHook,
                                   R"({"StatusCode":0,"StatusMessage":"success","code":0,"data":{},"msg":"success"})");
    serverChan = std::make_unique<Receiver>(
        NotifyService::ServerChan, std::string("/") + kSendKey + ".send",
        R"({"code":0,"message":"","data":{"pushid":"1","readkey":"r","error":"SUCCESS","errno":0}})");
    webhook = std::make_unique<Receiver>(NotifyService::Webhook, std::string("/hooks/shop?auth=") + kWebhookAuth, "ok");
    // Every receiver shows a certificate of the one test CA.
    deployment.caBundle = ding->server.caFile();
    freshRun();
  }
  // A delivery's session options: the receivers' CA trusted, as the run's sessions trust it.
  SessionOptions trusting() const {
    SessionOptions options;
    options.caBundle = deployment.caBundle;
    return options;
  }
  std::vector<Receiver*> receivers() const {
    return {ding.get(), wecom.get(), feishu.get(), serverChan.get(), webhook.get()};
  }

  std::unique_ptr<Receiver> ding, wecom, feishu, serverChan, webhook;
};

RunNotice loginNotice() {
  return RunNotice{.exitCode = 5,
                   .outcome = "需要重新登录悠悠有品",
                   .buffCount = 12,
                   .buffValue = 1234.5,
                   .repriced = 3,
                   .listed = 5,
                   .failed = 1,
                   .heldFloor = 2,
                   .heldGuard = 1,
                   .heldQuota = 0,
                   .stopReason = "获取不到悠悠有品账号ID，请到https://www.youpin898.com/user/set?uid=77中确认",
                   .reportName = "20261216-103000.csv",
                   .localTime = "2026-12-16 10:30:00"};
}

constexpr const char* kLoginTitle = "shopmirror：需要重新登录悠悠有品";
constexpr const char* kLoginBody =
    "Buff在售：12件，价值1234.50元\n"
    "成功：改价3件，上架5件；失败1件\n"
    "未处理：低于最低价格2件，价格保护1件，超出数量上限0件\n"
    "停止原因：获取不到悠悠有品账号ID，请到www.youpin898.com中确认\n"
    "报告：20261216-103000.csv\n"
    "时间：2026-12-16 10:30:00\n"
    "退出码：5";

TEST_F(NotifyTest, EachServiceReceivesItsOwnShape) {
  const NotifyMessage message = outcomeMessage(loginNotice());
  const std::string text = std::string(kLoginTitle) + "\n" + kLoginBody;
  const std::string json = "application/json; charset=utf-8";
  for (Receiver* r : receivers()) {
    SCOPED_TRACE(std::string(serviceName(r->service)));
    tl::expected<void, std::string> d = deliver(r->target(), message, kNotifyTimeLimit, trusting());
    EXPECT_TRUE(d.has_value()) << d.error();
    std::vector<Request> got = r->got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, r->path);
    switch (r->service) {
      case NotifyService::DingTalk:
      case NotifyService::WeCom:
        EXPECT_EQ(got[0].header("Content-Type"), json);
        EXPECT_EQ(got[0].body, R"({"msgtype":"text","text":{"content":)" + jsonText(text) + "}}");
        break;
      case NotifyService::Feishu:
        EXPECT_EQ(got[0].header("Content-Type"), json);
        EXPECT_EQ(got[0].body, R"({"msg_type":"text","content":{"text":)" + jsonText(text) + "}}");
        break;
      case NotifyService::ServerChan: {
        EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
        auto form = fields(got[0].body);
        EXPECT_EQ(form.size(), 2u);
        EXPECT_EQ(form["title"], kLoginTitle);
        // Markdown: each fact a paragraph of its own.
        std::string desp = kLoginBody;
        for (std::size_t at = desp.find('\n'); at != std::string::npos; at = desp.find('\n', at + 2))
          desp.replace(at, 1, "\n\n");
        EXPECT_EQ(form["desp"], desp);
        break;
      }
      case NotifyService::Webhook:
        EXPECT_EQ(got[0].header("Content-Type"), json);
        EXPECT_EQ(got[0].body,
                  std::string(R"({"title":")") + kLoginTitle + R"(","text":)" + jsonText(kLoginBody) +
                      R"(,"test":false,"exitCode":5,"outcome":"login","outcomeText":"需要重新登录悠悠有品",)"
                      R"("buffCount":12,"buffValue":1234.5,"repriced":3,"listed":5,"failed":1,)"
                      R"("heldFloor":2,"heldGuard":1,"heldQuota":0,"notOnBuff":0,)"
                      R"("stopReason":"获取不到悠悠有品账号ID，请到www.youpin898.com中确认",)"
                      R"("report":"20261216-103000.csv","time":"2026-12-16 10:30:00"})");
        break;
    }
  }
}

TEST_F(NotifyTest, SignedRobotsAreCheckedByTheReceiver) {
  // DingTalk 加签: &timestamp (ms) &sign = urlencode(base64(HMAC(secret, "timestamp\nsecret"))).
  ding->reply = [](const Request& req, Response& res) {
    auto q = queryOf(req);
    const std::int64_t ts = std::atoll(q["timestamp"].c_str());
    const bool fresh = std::llabs(ts - nowMs()) < 3600 * 1000;
    const bool signedRight = q["sign"] == receiverSign(kDingSecret, q["timestamp"] + "\n" + kDingSecret);
    if (!fresh || !signedRight || q["access_token"] != kDingToken)
      res.body = R"({"errcode":310000,"errmsg":"sign not match"})";
  };
  // Feishu 签名校验: "timestamp" (seconds, text) and "sign" = base64(HMAC("timestamp\nsecret", "")).
  feishu->reply = [](const Request& req, Response& res) {
    const JsonValue root = jsonWhole(req.body);
    const std::string ts = readString(root.get("timestamp"));
    const bool fresh = std::llabs(std::atoll(ts.c_str()) - nowMs() / 1000) < 3600;
    if (!fresh || readString(root.get("sign")) != receiverSign(ts + "\n" + kFeishuSecret, ""))
      res.body =
          R"({"code":19021,"data":{},"msg":"sign match fail or timestamp is not within one hour from current time"})";
  };

  const NotifyMessage message = outcomeMessage(loginNotice());
  for (Receiver* r : {ding.get(), feishu.get()}) {
    SCOPED_TRACE(std::string(serviceName(r->service)));
    const std::string secret = r == ding.get() ? kDingSecret : kFeishuSecret;
    tl::expected<void, std::string> right =
        deliver(r->target("#secret=" + secret), message, kNotifyTimeLimit, trusting());
    EXPECT_TRUE(right.has_value()) << right.error();
    tl::expected<void, std::string> wrong =
        deliver(r->target("#secret=" + secret + "x"), message, kNotifyTimeLimit, trusting());
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), r == ding.get() ? "errcode 310000：sign not match"
                                             : "code 19021：sign match fail or timestamp is not within one hour "
                                               "from current time");
    // The secret stays home: the fragment is never sent, in the address or in the body.
    for (const Request& req : r->got()) {
      EXPECT_THAT(req.target, Not(HasSubstr("#")));
      EXPECT_THAT(req.target + req.body, Not(HasSubstr(secret)));
    }
  }
  EXPECT_EQ(pathOf(ding->got()[0]), "/robot/send");
  EXPECT_THAT(feishu->got()[0].body, ::testing::StartsWith(R"({"timestamp":")"));
}

struct ReplyCase {
  const char* what;
  NotifyService service;
  int status;
  std::string body;
  bool delivered;
  std::string error;
};

TEST_F(NotifyTest, TheReplyDecidesWhetherTheMessageWasDelivered) {
  const ReplyCase cases[] = {
      {"DingTalk accepts", NotifyService::DingTalk, 200, R"({"errcode":0,"errmsg":"ok"})", true, ""},
      {"DingTalk refuses", NotifyService::DingTalk, 200, R"({"errcode":310000,"errmsg":"keywords not in content"})",
       false, "errcode 310000：keywords not in content"},
      // A service that repeats the address's secret back does not get it shown.
      {"DingTalk names the token", NotifyService::DingTalk, 200,
       std::string(R"({"errcode":300001,"errmsg":"token:)") + kDingToken + R"( is not exist"})", false,
       "errcode 300001：token:*** is not exist"},
      {"a page instead of a DingTalk reply", NotifyService::DingTalk, 200, "<html>maintenance</html>", false,
       "回复里没有 errcode：<html>maintenance</html>"},
      {"WeCom refuses", NotifyService::WeCom, 200, R"({"errcode":93000,"errmsg":"invalid webhook url"})", false,
       "errcode 93000：invalid webhook url"},
      {"WeCom 404", NotifyService::WeCom, 404, R"({"errcode":404,"errmsg":"not found"})", false, "HTTP 404：not found"},
      {"Feishu refuses", NotifyService::Feishu, 200, R"({"code":9499,"msg":"Bad Request","data":{}})", false,
       "code 9499：Bad Request"},
      {"Feishu's older reply accepts", NotifyService::Feishu, 200, R"({"StatusCode":0,"StatusMessage":"success"})",
       true, ""},
      {"Feishu's older reply refuses", NotifyService::Feishu, 200,
       R"({"StatusCode":19001,"StatusMessage":"param invalid"})", false, "StatusCode 19001：param invalid"},
      {"Server酱 refuses", NotifyService::ServerChan, 200, R"({"code":40001,"message":"bad pushtoken"})", false,
       "code 40001：bad pushtoken"},
      {"Server酱's older reply accepts", NotifyService::ServerChan, 200, R"({"errno":0,"errmsg":"success"})", true, ""},
      {"a webhook's 204", NotifyService::Webhook, 204, "", true, ""},
      {"a webhook's 500", NotifyService::Webhook, 500, "busy", false, "HTTP 500：busy"},
      {"a webhook's 401", NotifyService::Webhook, 401, "", false, "HTTP 401"},
  };
  const NotifyMessage message = testMessage("2026-12-16 10:30:00");
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (Receiver* r : receivers()) {
      if (r->service != c.service) continue;
      r->reply = [&c](const Request&, Response& res) {
        res.status = c.status;
        res.body = c.body;
      };
      const std::size_t before = r->got().size();
      tl::expected<void, std::string> d = deliver(r->target(), message, kNotifyTimeLimit, trusting());
      EXPECT_EQ(d.has_value(), c.delivered);
      EXPECT_EQ(d ? std::string() : d.error(), c.error);
      EXPECT_EQ(r->got().size(), before + 1) << "one try, whatever the reply";
      r->reply = nullptr;
    }
  }
}

TEST_F(NotifyTest, ASecretAtTheCutOfAQuotedReplyIsMaskedWhole) {
  // A reply body is quoted up to 200 bytes. The token is 16 bytes long, here `at` bytes into the body,
  // and followed by characters of 3 bytes: the mask "***" stands where it stood, and the cut falls at
  // 200 bytes of the masked text, never inside a character.
  const std::string tail = [] {
    std::string t;
    for (int i = 0; i < 30; ++i) t += "价";
    return t;
  }();
  const std::string price3 = "价价价";
  struct Case {
    std::size_t at;
    std::string shown;  // after the run of "x"
  } cases[] = {
      {150, "***" + price3 + price3 + price3 + price3 + price3 + "…"},  // 153 + 45 bytes
      {184, "***" + price3 + "价…"},                                    // the token ends at byte 200
      {185, "***" + price3 + "价…"},                                    // it straddles the cut
      {190, "***价价…"},
      {196, "***…"},
      {198, "**…"},
      {199, "*…"},
      {200, "…"},  // it starts at the cut
  };
  const NotifyMessage message = testMessage("2026-12-16 10:30:00");
  for (Receiver* r : {webhook.get(), ding.get()}) {
    const bool isWebhook = r == webhook.get();
    const std::string token = isWebhook ? kWebhookAuth : kDingToken;
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} at {}", serviceName(r->service), c.at));
      const std::string body = std::string(c.at, 'x') + token + tail;
      r->reply = [&body, isWebhook](const Request&, Response& res) {
        res.status = isWebhook ? 500 : 200;  // DingTalk: a page that is no reply of its
        res.body = body;
      };
      tl::expected<void, std::string> d = deliver(r->target(), message, kNotifyTimeLimit, trusting());
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error(), (isWebhook ? "HTTP 500：" : "回复里没有 errcode：") + std::string(c.at, 'x') + c.shown);
    }
    r->reply = nullptr;
  }
}

TEST_F(NotifyTest, NoRedirectIsFollowedAndNoLargeReplyIsRead) {
  TestServer elsewhere{certificates()};
  elsewhere.start();
  webhook->reply = [&](const Request& req, Response& res) {
    res.body.clear();
    if (req.index == 0)
      res.redirect(elsewhere.origin() + "/moved", 307);
    else if (req.index == 1)
      res.body = std::string(100 * 1024, 'x');
    else {
      res.wire = Response::Wire::Truncate;
      res.body = std::string(1000, 'y');
      res.truncateAt = 10;
    }
  };
  const NotifyMessage message = testMessage({});
  tl::expected<void, std::string> moved = deliver(webhook->target(), message, kNotifyTimeLimit, trusting());
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "HTTP 307");
  EXPECT_TRUE(elsewhere.requests().empty()) << "the message went on to another host";

  tl::expected<void, std::string> large = deliver(webhook->target(), message, kNotifyTimeLimit, trusting());
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error(), "回复超过64KB上限，已停止接收");

  tl::expected<void, std::string> broken = deliver(webhook->target(), message, kNotifyTimeLimit, trusting());
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().empty());
  EXPECT_THAT(broken.error(), Not(HasSubstr(kLeak)));
  EXPECT_EQ(webhook->got().size(), 3u);
}

TEST_F(NotifyTest, AReceiverThatNeverAnswersCostsTheLimitAndTheRunGoesOn) {
  webhook->reply = [](const Request&, Response& res) { res.wire = Response::Wire::Hang; };
  current().settings.notifyTargets = {webhook->target(), ding->target()};

  const auto start = std::chrono::steady_clock::now();
  RunNotice notice = loginNotice();
  notice.exitCode = 3;
  EXPECT_TRUE(run([&] { notifyOutcome(current().settings, notice, 300ms, deployment.caBundle); }))
      << "a failed notification never stops the run";
  // The safety net is the real limit, far above the one set: no speed of this machine is assumed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  std::vector<std::string> lines = outLines();
  ASSERT_EQ(lines.size(), 1u) << out();
  EXPECT_THAT(lines[0], ::testing::StartsWith("通知未送达：Webhook " + webhook->host() + "，"));
  EXPECT_THAT(lines[0], HasSubstr("timed out"));
  // The next target still gets its message.
  EXPECT_EQ(ding->got().size(), 1u);
  std::vector<std::string> log = logLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[0], HasSubstr(R"("message":"notify failed")"));
  EXPECT_THAT(log[0], HasSubstr(R"("host":")" + webhook->host() + "\""));
  EXPECT_THAT(log[1], HasSubstr(R"("message":"notify delivered")"));
}

// ---- A name lookup that never gets an answer ----

// Runs in a child process of its own, in a private mount and network namespace: the system's name
// service files are replaced there by ones that send every lookup to a DNS server on 127.0.0.1 that
// takes the questions and never answers, and that wait long for it (10 s, 3 tries). One delivery to a
// name of that kind, under a limit of 1 s; the child writes what came of it to `out` and ends.
// "skip <why>" when the machine does not allow the namespaces; else "<ms> <questions> <error>".
[[noreturn]] void lookupThatNeverAnswers(int out, const std::filesystem::path& files) {
  auto say = [out](const std::string& text) {
    (void)!::write(out, text.data(), text.size());
    ::_exit(0);
  };
  auto why = [](const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); };
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) say("skip " + why("unshare"));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("skip " + why("mount private"));
  for (const char* name : {"resolv.conf", "nsswitch.conf", "hosts"}) {
    const std::string target = std::string("/etc/") + name;
    if (::mount((files / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      say("skip " + why(target.c_str()));
  }
  // The new network namespace has only a loopback, down.
  const int ctl = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (ctl < 0 || ::ioctl(ctl, SIOCGIFFLAGS, &lo) != 0) say("skip " + why("loopback"));
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  if (::ioctl(ctl, SIOCSIFFLAGS, &lo) != 0) say("skip " + why("loopback up"));
  // The DNS server: the questions queue in its socket, and none is ever answered.
  const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (dns < 0 || ::bind(dns, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) say("skip " + why("bind :53"));
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(proxy);

  const auto target =
      parseNotifyTarget(std::string("https://notify.example-shop.test/hooks/shop?auth=") + kWebhookAuth);
  const auto start = std::chrono::steady_clock::now();
  const tl::expected<void, std::string> d = deliver(*target, testMessage("2026-12-16 10:30:00"), 1s);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  int questions = 0;
  char packet[512];
  while (::recv(dns, packet, sizeof packet, 0) > 0) ++questions;
  say(fmt::format("{} {} {}", ms.count(), d ? 0 : questions, d ? "delivered" : d.error()));
  ::_exit(0);
}

TEST(NotifyNameLookup, ALookupThatNeverAnswersCostsTheLimitNotTheResolversWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  testsupport::ScratchDir files("dns");
  files.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 attempts:3\n");
  files.write("nsswitch.conf", "hosts: files dns\n");
  files.write("hosts", "127.0.0.1 localhost\n");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    lookupThatNeverAnswers(fds[1], files.path());
  }
  ::close(fds[1]);
  // A safety net far above anything expected either way: without it a hanging child hangs the test.
  std::string said;
  pollfd p{fds[0], POLLIN, 0};
  for (char buf[1024]; ::poll(&p, 1, 90'000) > 0;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (said.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_FALSE(said.empty()) << "the child said nothing (status " << status << ")";
  if (said.starts_with("skip ")) GTEST_SKIP() << said.substr(5);

  std::istringstream in(said);
  long long ms = 0;
  int questions = 0;
  std::string error;
  in >> ms >> questions;
  std::getline(in >> std::ws, error);
  EXPECT_GT(questions, 0) << "the lookup never reached the silent DNS server: " << error;
  EXPECT_THAT(error, HasSubstr("timed out")) << said;
  // The resolver itself would wait 30 s and more (10 s a try, 3 tries); the delivery gives up at its
  // limit of 1 s. The bound leaves a wide margin for a slow machine.
  EXPECT_LT(ms, 8000) << "the delivery waited for the name lookup: " << said;
}

TEST_F(NotifyTest, ProblemsSendsOnlyAfterAFailedRunAlwaysAfterEveryOne) {
  struct Case {
    bool always;
    std::vector<int> exitCodes;        // one run or round each
    std::vector<int> sent;             // the exit codes the receiver hears of
    std::vector<int> guardBegan = {};  // the runs (by index) in which the price guard began to hold an item
  } cases[] = {
      {false, {0}, {}},
      {false, {3}, {3}},
      {false, {0, 5, 0, 7}, {5, 7}},
      {true, {0, 3, 0}, {0, 3, 0}},
      // A hold the guard begins is news even after a run that ended well.
      {false, {0, 0, 3}, {0, 3}, {0}},
      {false, {0, 3}, {3}, {1}},
      {true, {0}, {0}, {0}},
  };
  std::size_t heard = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.exitCodes));
    current().settings.notifyTargets = {webhook->target()};
    current().settings.notifyAlways = c.always;
    for (std::size_t run = 0; run < c.exitCodes.size(); ++run) {
      RunNotice n;
      n.exitCode = c.exitCodes[run];
      n.outcome = n.exitCode == 0 ? "已完成" : "出现问题";
      if (std::find(c.guardBegan.begin(), c.guardBegan.end(), static_cast<int>(run)) != c.guardBegan.end())
        n.newlyHeld = {HeldItem{.assetId = 7, .name = "", .lastPrice = 100, .newPrice = 50, .drop = "50"}};
      notifyOutcome(current().settings, n, kNotifyTimeLimit, deployment.caBundle);
    }
    std::vector<Request> got = webhook->got();
    ASSERT_EQ(got.size(), heard + c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      const JsonValue root = jsonWhole(got[heard + i].body);
      EXPECT_EQ(readInt(root.get("exitCode")), c.sent[i]);
      EXPECT_EQ(readString(root.get("title")), c.sent[i] == 0 ? "shopmirror：已完成" : "shopmirror：出现问题");
    }
    heard = got.size();
  }
  EXPECT_TRUE(out().empty()) << out();
}

TEST_F(NotifyTest, TheTestOptionReportsEveryTarget) {
  wecom->reply = [](const Request&, Response& res) {
    res.body = R"({"errcode":93000,"errmsg":"invalid webhook url"})";
  };
  current().settings.notifyTargets = {ding->target(), wecom->target()};
  int code = -1;
  ASSERT_TRUE(run([&] { code = notifyTest(current().settings, kNotifyTimeLimit, deployment.caBundle); }));
  EXPECT_EQ(code, kExitProblems);
  std::vector<std::string> lines = outLines();
  ASSERT_EQ(lines.size(), 3u) << out();
  EXPECT_EQ(lines[0], "通知测试 1/2 钉钉 " + ding->host() + "：已送达");
  EXPECT_EQ(lines[1], "通知测试 2/2 企业微信 " + wecom->host() + "：未送达，errcode 93000：invalid webhook url");
  EXPECT_EQ(lines[2], "通知测试结束：2个通知地址中1个已送达");
  EXPECT_THAT(ding->got().at(0).body, HasSubstr("shopmirror：通知测试\\n这是一条测试消息"));

  wecom->reply = nullptr;
  ASSERT_TRUE(run([&] { code = notifyTest(current().settings, kNotifyTimeLimit, deployment.caBundle); }));
  EXPECT_EQ(code, kExitDone);
  EXPECT_EQ(outLines().back(), "通知测试结束：2个通知地址中2个已送达");

  current().settings.notifyTargets.clear();
  ASSERT_TRUE(run([&] { code = notifyTest(current().settings, kNotifyTimeLimit, deployment.caBundle); }));
  EXPECT_EQ(code, kExitProblems);
  EXPECT_EQ(outLines().back(), "config.txt 里没有设置通知地址(notify)，没有可以测试的地址");
}

TEST_F(NotifyTest, NoSecretReachesTheConsoleTheLogOrAMessage) {
  // Every receiver refuses, and repeats its address back.
  for (Receiver* r : receivers()) {
    r->reply = [r](const Request& req, Response& res) {
      res.status = r->service == NotifyService::Webhook ? 500 : 200;
      res.body = R"({"errcode":1,"code":1,"errmsg":")" + req.target + R"(","msg":")" + req.target + R"(","message":")" +
                 req.target + "\"}";
    };
  }
  std::string config = "ratio: 1\nnotifyOn: always\nnotify:\n";
  config += "  - " + ding->address(std::string("#secret=") + kDingSecret) + "\n";
  config += "  - " + wecom->address() + "\n";
  config += "  - " + feishu->address(std::string("#secret=") + kFeishuSecret) + "\n";
  config += "  - " + serverChan->address() + "\n";
  config += "  - " + webhook->address() + "\n";
  dir.write("config.txt", config);
  ASSERT_TRUE(run([this] { readConfig(parseCommandLine({"shopmirror"}), current().settings); }));
  ASSERT_EQ(current().settings.notifyTargets.size(), 5u);
  EXPECT_EQ(outLines().back(), "通知:已设置5个通知地址，每次运行结束都发送");

  RunNotice notice = loginNotice();
  notice.stopReason = "请求失败 Post \"" + ding->address() + "\": timed out";  // a stop line quoting an address
  ASSERT_TRUE(run([&] { notifyOutcome(current().settings, notice, kNotifyTimeLimit, deployment.caBundle); }));
  ASSERT_TRUE(run([this] { notifyTest(current().settings, kNotifyTimeLimit, deployment.caBundle); }));
  // The echo and notify lines, five failures, five test results and the test's closing line.
  EXPECT_EQ(outLines().size(), 2u + 5u + 5u + 1u) << out();

  // An address that is refused is not quoted either.
  dir.write("config.txt",
            std::string("ratio: 1\nnotify: http://oapi.dingtalk.com/robot/send?access_token=") + kDingToken + "\n");
  EXPECT_FALSE(run([this] { readConfig(parseCommandLine({"shopmirror"}), current().settings); }));

  EXPECT_THAT(out(), Not(HasSubstr(kLeak)));
  EXPECT_THAT(out(), Not(HasSubstr("/robot/send")));
  for (const std::string& line : logLines()) EXPECT_THAT(line, Not(HasSubstr(kLeak)));
  for (Receiver* r : receivers()) {
    for (const Request& req : r->got()) EXPECT_THAT(req.body, Not(HasSubstr(kLeak))) << req.body;
  }
}

TEST_F(NotifyTest, TheMessageStaysShortAndEveryFactOnItsLine) {
  RunNotice n = loginNotice();
  n.outcome = "需要\n重新登录";
  n.stopReason = "第一行\r\n第二行\x1b[2J" + std::string(3000, 'z');
  const NotifyMessage m = outcomeMessage(n);
  EXPECT_EQ(m.title, "shopmirror：需要 重新登录");
  ASSERT_EQ(m.lines.size(), 7u);
  EXPECT_THAT(m.lines[3], ::testing::StartsWith("停止原因：第一行 第二行\xEF\xBF\xBD[2Jzzz"));
  EXPECT_THAT(m.lines[3], ::testing::EndsWith("z…"));
  // WeCom takes at most 2048 bytes of text.
  EXPECT_LT(notifyRequest(wecom->target(), m, std::chrono::system_clock::now()).body.size(), 2048u);
}

TEST_F(NotifyTest, TheItemsTheGuardBeganToHoldAreNamedUpToTenAndCounted) {
  RunNotice n = loginNotice();
  for (int i = 1; i <= 12; ++i)
    n.newlyHeld.push_back(HeldItem{.assetId = 31234567890 + i,
                                   .name = i == 2 ? "" : fmt::format("AK-47 | 红线{}\n(久经沙场)", i),
                                   .lastPrice = 95,
                                   .newPrice = 57.5,
                                   .drop = "39.47"});
  const NotifyMessage m = outcomeMessage(n);
  std::vector<std::string> held(m.lines.begin() + 3, m.lines.begin() + 15);
  EXPECT_EQ(held[0], "价格保护新拦下12件（上次设置的价格→新价格）：");
  EXPECT_EQ(held[1], "AK-47 | 红线1 (久经沙场)（资产ID:31234567891）：95元→57.5元，低39.47%");
  EXPECT_EQ(held[2], "资产ID:31234567892：95元→57.5元，低39.47%");
  EXPECT_EQ(held[10], "AK-47 | 红线10 (久经沙场)（资产ID:31234567900）：95元→57.5元，低39.47%");
  EXPECT_EQ(held[11], "等另外2件");
  EXPECT_EQ(m.lines[15], "停止原因：获取不到悠悠有品账号ID，请到www.youpin898.com中确认");
  EXPECT_THAT(notifyRequest(webhook->target(), m, std::chrono::system_clock::now()).body,
              HasSubstr(R"(\n等另外2件\n)"));

  // The longest names and the longest stop reason still fit in a WeCom text: fewer items are named.
  n.stopReason = std::string(3000, 'z');
  n.outcome = std::string(200, 'o');
  for (HeldItem& h : n.newlyHeld) {
    h.name = std::string(300, 'n');
    h.lastPrice = 123456789.99;
    h.newPrice = 12345678.91;
    h.drop = "89.999999";
  }
  const NotifyMessage longest = outcomeMessage(n);
  const std::size_t bytes = notifyRequest(wecom->target(), longest, std::chrono::system_clock::now()).body.size();
  EXPECT_LT(bytes, 2048u);
  const auto named = std::count_if(longest.lines.begin(), longest.lines.end(),
                                   [](const std::string& l) { return l.find("（资产ID:") != std::string::npos; });
  EXPECT_GE(named, 5) << bytes;
  EXPECT_EQ(std::count(longest.lines.begin(), longest.lines.end(), fmt::format("等另外{}件", 12 - named)), 1) << bytes;
}

TEST_F(NotifyTest, TheListingsLeftAtTheirPriceAreCountedOnlyWithOnlyChanged) {
  struct Case {
    std::optional<std::int64_t> unchanged;  // nullopt: a run without onlyChanged
    const char* line;                       // the body's line after the counts; empty: none
    const char* member;                     // in the generic webhook's body; empty: none
  } cases[] = {
      {std::nullopt, "", ""},
      {0, "", R"("notOnBuff":0,"unchanged":0,)"},
      {18, "价格未变、未重新改价：18件", R"("notOnBuff":0,"unchanged":18,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unchanged.value_or(-1));
    RunNotice n = loginNotice();
    n.unchanged = c.unchanged;
    const NotifyMessage m = outcomeMessage(n);
    const std::string body = notifyRequest(webhook->target(), m, std::chrono::system_clock::now()).body;
    if (*c.line == '\0') {
      EXPECT_EQ(m.lines.size(), 7u);
    } else {
      ASSERT_EQ(m.lines.size(), 8u);
      EXPECT_EQ(m.lines[3], c.line);
    }
    if (*c.member == '\0') {
      EXPECT_THAT(body, Not(HasSubstr("unchanged")));
    } else {
      EXPECT_THAT(body, HasSubstr(c.member));
    }
  }
}

// ---- Rounds ----

TEST(RoundNotices, AProblemThatLastsIsToldOnceRemindedAfterSixHoursAndItsEndIsTold) {
  struct Round {
    int minute;  // when the round ended, from the series' first round
    Outcome outcome;
    std::string stopReason;
    bool send;         // a message goes out
    std::string note;  // its first line; empty: none
    bool guardBegan = false;
    bool heard = true;  // a target got the message
  };
  struct Case {
    std::string name;
    bool always;
    std::vector<Round> rounds;
  };
  const std::string expired = "获取不到悠悠有品账号ID，请到www.youpin898.com中确认";
  const Outcome login = Outcome::NeedLoginYoupin, done = Outcome::Done;
  auto reminder = [](const std::string& lasted) {
    return "提醒：这个问题已持续" + lasted + "，其间每一轮的结果都相同，没有重复通知";
  };
  const Case cases[] = {
      {"a night with an expired session",
       false,
       {{0, done, "", false, ""},
        {30, login, expired, true, ""},
        {60, login, expired, false, ""},
        {389, login, expired, false, ""},
        {390, login, expired, true, reminder("6小时")},
        {420, login, expired, false, ""},
        {780, login, expired, true, reminder("12小时30分钟")},
        {1020, done, "", true, "已恢复：需要重新登录悠悠有品，持续了16小时30分钟"},
        {1050, done, "", false, ""}}},
      {"another stop line or another outcome is another problem",
       false,
       {{0, Outcome::BuffUnreachable, "第1页无法读取", true, ""},
        {30, Outcome::BuffUnreachable, "第2页无法读取", true, ""},
        {60, Outcome::YoupinUnreachable, "第2页无法读取", true, ""},
        {90, Outcome::YoupinUnreachable, "第2页无法读取", false, ""},
        {120, Outcome::ListReadInPart, "", true, ""},
        {150, Outcome::ListReadInPart, "", false, ""}}},
      {"a problem no target heard of is sent again",
       false,
       {{0, login, expired, true, "", false, false},
        {30, login, expired, true, "", false, false},
        {60, login, expired, true, ""},
        {90, login, expired, false, ""},
        {420, login, expired, true, reminder("7小时"), false, false},
        {450, login, expired, true, reminder("7小时30分钟")},
        {480, login, expired, false, ""}}},
      // The guard's holds are news; the message that names them tells the problem too.
      {"items the guard began to hold",
       false,
       {{0, Outcome::Problems, "", true, ""},
        {30, Outcome::Problems, "", true, "", true},
        {60, Outcome::Problems, "", false, ""},
        {390, Outcome::Problems, "", true, reminder("6小时30分钟")},
        {420, done, "", true, "已恢复：已完成，但有批次只部分成功或被数量上限挡下，持续了7小时"},
        {450, done, "", true, "", true},
        {480, done, "", false, ""}}},
      {"a clean round ends the problem",
       false,
       {{0, login, expired, true, ""},
        {30, done, "", true, "已恢复：需要重新登录悠悠有品，持续了30分钟"},
        {60, login, expired, true, ""},
        {60, done, "", true, "已恢复：需要重新登录悠悠有品，持续了不到1分钟"}}},
      {"notifyOn: always",
       true,
       {{0, done, "", true, ""},
        {30, login, expired, true, ""},
        {60, login, expired, true, ""},
        {450, login, expired, true, ""},
        {480, done, "", true, "已恢复：需要重新登录悠悠有品，持续了7小时30分钟"},
        {510, done, "", true, ""}}},
  };
  const auto start = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProblemWatch watch;
    for (const Round& round : c.rounds) {
      SCOPED_TRACE(round.minute);
      const RoundSeen seen{round.outcome, round.stopReason, round.guardBegan,
                           start + std::chrono::minutes(round.minute)};
      const RoundMessage m = watch.judge(seen, c.always);
      EXPECT_EQ(m.send, round.send);
      EXPECT_EQ(m.note, round.note);
      EXPECT_EQ(m.repeat, !round.send && round.outcome != done);
      watch.remember(seen, m, round.heard);
    }
  }
  EXPECT_EQ(kProblemReminderAfter, std::chrono::hours(6));
}

TEST(RoundNotices, HowLongAProblemLastedToTheMinute) {
  using std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
  const std::pair<std::chrono::system_clock::duration, const char*> cases[] = {
      {seconds(-5), "不到1分钟"},
      {seconds(59), "不到1分钟"},
      {seconds(60), "1分钟"},
      {hours(2) + minutes(30), "2小时30分钟"},
      {hours(2) + seconds(59), "2小时"},
      {hours(26) + minutes(5), "1天2小时5分钟"},
      {hours(48) + minutes(1), "2天1分钟"},
  };
  for (const auto& [lasted, text] : cases) EXPECT_EQ(lastedText(lasted), text);
}

TEST_F(NotifyTest, TheRoundsNoteIsTheMessagesFirstLine) {
  RunNotice n = loginNotice();
  n.exitCode = 0;
  n.outcome = "同步完成";
  n.stopReason.clear();
  n.roundNote = "已恢复：需要重新登录悠悠有品，持续了2小时30分钟";
  const NotifyMessage m = outcomeMessage(n);
  ASSERT_FALSE(m.lines.empty());
  EXPECT_EQ(m.title, "shopmirror：同步完成");
  EXPECT_EQ(m.lines[0], n.roundNote);
  EXPECT_THAT(notifyRequest(webhook->target(), m, std::chrono::system_clock::now()).body,
              HasSubstr(R"("text":"已恢复：需要重新登录悠悠有品，持续了2小时30分钟\nBuff在售：12件)"));
}

// ---- Addresses ----

TEST(NotifyAddress, TheServiceIsToldByThePathAndTheSecretByTheFragment) {
  struct Case {
    const char* address;
    NotifyService service;
    const char* url;  // as sent
    const char* host;
    const char* secret;
  } cases[] = {
      {"https://oapi.dingtalk.com/robot/send?access_token=abc#secret=SEC123", NotifyService::DingTalk,
       "https://oapi.dingtalk.com/robot/send?access_token=abc", "oapi.dingtalk.com", "SEC123"},
      {"https://127.0.0.1:8443/robot/send?access_token=abc", NotifyService::DingTalk,
       "https://127.0.0.1:8443/robot/send?access_token=abc", "127.0.0.1:8443", ""},
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-1", NotifyService::WeCom,
       "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-1", "qyapi.weixin.qq.com", ""},
      {"https://open.feishu.cn/open-apis/bot/v2/hook/abc-123#secret=s%2Bt", NotifyService::Feishu,
       "https://open.feishu.cn/open-apis/bot/v2/hook/abc-123", "open.feishu.cn", "s+t"},
      {"https://open.larksuite.com/open-apis/bot/v2/hook/x", NotifyService::Feishu,
       "https://open.larksuite.com/open-apis/bot/v2/hook/x", "open.larksuite.com", ""},
      {"https://sctapi.ftqq.com/SCT1T2.send", NotifyService::ServerChan, "https://sctapi.ftqq.com/SCT1T2.send",
       "sctapi.ftqq.com", ""},
      {"https://u1.push.ft07.com/send/sctp1t.send?tags=a", NotifyService::ServerChan,
       "https://u1.push.ft07.com/send/sctp1t.send?tags=a", "u1.push.ft07.com", ""},
      {"HTTPS://User:pw@Hooks.Example.COM:444/path?x=1#a=b&secret=z", NotifyService::Webhook,
       "HTTPS://User:pw@Hooks.Example.COM:444/path?x=1", "hooks.example.com:444", "z"},
      {"https://example.com", NotifyService::Webhook, "https://example.com", "example.com", ""},
      {"https://example.com/open-apis/bot/v2/hook/", NotifyService::Webhook,
       "https://example.com/open-apis/bot/v2/hook/", "example.com", ""},
      {"https://example.com/.send", NotifyService::Webhook, "https://example.com/.send", "example.com", ""},
      {"https://[::1]:9/robot/send", NotifyService::DingTalk, "https://[::1]:9/robot/send", "[::1]:9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto t = parseNotifyTarget(c.address);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->service, c.service);
    EXPECT_EQ(t->url, c.url);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->secret, c.secret);
  }

  const std::pair<const char*, const char*> refused[] = {
      {"http://oapi.dingtalk.com/robot/send?access_token=abc",
       "这是 http:// 地址，地址里的密钥会明文发送，只接受 https:// 地址"},
      {"ftp://example.com/x", "不是 https:// 开头的地址"},
      {"oapi.dingtalk.com/robot/send", "不是 https:// 开头的地址"},
      {"https:///robot/send", "地址里没有主机名"},
      {"https://:443/x", "地址里没有主机名"},
      {"https://user@/x", "地址里没有主机名"},
      {"https://example.com/a b", "地址里有空格、控制字符或中文等非 ASCII 字符"},
      {"https://例子.com/x", "地址里有空格、控制字符或中文等非 ASCII 字符"},
      {"", "不是 https:// 开头的地址"},
  };
  for (const auto& [address, why] : refused) {
    const auto t = parseNotifyTarget(address);
    ASSERT_FALSE(t) << address;
    EXPECT_EQ(t.error(), why) << address;
  }
}

TEST(NotifySignature, KnownAnswers) {
  // RFC 4231, test case 2.
  const std::string mac = hmacSha256("Jefe", "what do ya want for nothing?");
  std::string hex;
  for (unsigned char c : mac) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> b64[] = {{"", ""},
                                                     {"f", "Zg=="},
                                                     {"fo", "Zm8="},
                                                     {"foo", "Zm9v"},
                                                     {"foob", "Zm9vYg=="},
                                                     {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, want] : b64) EXPECT_EQ(base64Encode(in), want) << in;
}

}  // namespace

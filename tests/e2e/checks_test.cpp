// The session import and the account checks as a user meets them: the real binary in a folder of its
// own with the export files beside it, standard input on a terminal, a local HTTPS server scripted as
// Buff and Youpin. A failed check shows its message, then the prompt, then nothing; the exit code is 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "https_server.h"
#include "market_fixtures.h"
#include "process.h"
#include "test_paths.h"
#include "tls_certs.h"

using namespace testsupport;

namespace {

constexpr const char* kNowhere = "https://127.0.0.1:9";  // nothing listens there

const std::string kBuffUser =
    R"({"code":"OK","data":{"id":"U1","nickname":"卖家","mobile":"138****0000","allow_buyer_bargain":false,)"
    R"("force_buyer_send_offer":true,"steamid":76561198000000042,"trade_url":"https://t/1","steam_api_key_state":"2"}})";
const std::string kUUUser =
    R"({"Code":0,"Data":{"UserId":777.0,"NickName":"悠悠","Mobile":"139****1111","SteamId":"76561198000000042",)"
    R"("TransactionUrl":"https://t/1","ApiKey":"APIKEY"}})";
const std::string kLoginRequired = R"({"code":"Login Required","error":"请先登录"})";

class Checks : public ::testing::Test {
 protected:
  TestServer srv;
  std::string buffReply = kLoginRequired;
  std::string uuReply = kUUUser;
  std::string keyReply = R"({"code":0,"data":{},"msg":"没有key"})";

  void SetUp() override {
    srv.onRequest([this](const Request& req, Response& res) {
      res.header("Content-Type", "application/json; charset=utf-8");
      if (req.target.rfind("/account/api/user/info?", 0) == 0)
        res.body = buffReply;
      else if (req.target == "/api/user/Account/GetUserInfo")
        res.body = uuReply;
      else if (req.target.rfind("/api/youpin/detect/detection/1/", 0) == 0)
        res.body = keyReply;
      else
        res.status = 404;
    });
    srv.start();
  }

  struct Program {
    ScratchDir dir;
    std::filesystem::path exe;
    explicit Program(const std::string& name) : dir(name), exe(dir.copyBinary(shopmirrorBinary())) {
      dir.write("config.txt", "interval: 0\nratio: 1\n");
    }
  };

  RunResult run(const Program& p, const std::string& buffOrigin = "") {
    return runProgram(p.exe, options(p, buffOrigin));
  }

  RunOptions options(const Program& p, const std::string& buffOrigin = "") {
    RunOptions o;
    o.env = {{"TMPDIR", p.dir.tmpDir().string()},
             {"SHOPMIRROR_BUFF_ORIGIN", buffOrigin.empty() ? srv.origin() : buffOrigin},
             {"SHOPMIRROR_BUFF_COOKIE_DOMAIN", "buff.example"},
             {"SHOPMIRROR_UU_API_ORIGIN", srv.origin()},
             {"SHOPMIRROR_UU_USER_ORIGIN", kNowhere},
             {"SHOPMIRROR_UU_WEB_ORIGIN", kNowhere},
             {"SHOPMIRROR_UU_DOMAIN", "youpin.example"},
             {"SHOPMIRROR_CA_BUNDLE", srv.caFile()},
             {"SHOPMIRROR_CSGO_KEY", kTestCaptureKeyHex}};
    o.unsetEnv = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    return o;
  }

  // The console lines from the first that equals `first` to the end.
  static std::vector<std::string> from(const RunResult& r, const std::string& first) {
    auto lines = splitLines(r.out);
    auto at = std::find(lines.begin(), lines.end(), first);
    return {at, lines.end()};
  }

  // A stop: exit code 0, the prompt answered, and the prompt is the last thing printed.
  static void expectStopped(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(r.killed);
    ASSERT_GE(r.out.size(), std::string(kPrompt).size() + 1);
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(kPrompt).size() - 1), std::string(kPrompt) + "\n") << r.out;
  }

  std::string capture(const std::string& marker) const {
    return harCapture({{srv.origin() + "/market/sell_order/to_deliver?game=csgo",
                        {{":authority", "buff.example"}, {"x-capture", marker}, {"Cookie", "browser=1"}},
                        {{"session", marker}}}});
  }

  std::vector<Request> buffRequests() const {
    std::vector<Request> out;
    for (const Request& r : srv.requests())
      if (r.target.rfind("/account/", 0) == 0) out.push_back(r);
    return out;
  }
};

const std::string kBuffIdFailure =
    "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:" + kLoginRequired;

TEST_F(Checks, FirstEncryptedCaptureInByteOrderWinsOverEverythingElse) {
  Program p("checks-csgo-order");
  p.dir.write("A.CSGO", encryptCapture(capture("upper-suffix")));
  p.dir.write("B.csgo", encryptCapture(capture("B")));
  p.dir.write("a.csgo", encryptCapture(capture("a")));
  p.dir.write("cookies.har", capture("har"));
  p.dir.write("buff.txt", R"([{"domain":"buff.example","name":"session","value":"txt"}])");

  RunResult r = run(p);
  expectStopped(r);
  EXPECT_EQ(
      from(r, "读取B.csgo文件"),
      (std::vector<std::string>{"读取B.csgo文件", "状态码: 200 响应数据: " + kLoginRequired, kBuffIdFailure, kPrompt}));
  auto sent = buffRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Cookie"), "session=B");
  EXPECT_EQ(sent[0].header("X-Capture"), "B");
  EXPECT_EQ(srv.requests().size(), 1u) << "nothing goes to Youpin after a failed Buff check";
  auto log = readLines(p.dir.path() / programLogName());
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("buffID is empty") != std::string::npos; }),
            1);
}

TEST_F(Checks, EmptyEncryptedCaptureStillWinsOverCookiesHar) {
  Program p("checks-csgo-empty");
  p.dir.write("session.csgo", "");
  p.dir.write("cookies.har", capture("har"));
  RunResult r = run(p);
  expectStopped(r);
  EXPECT_EQ(from(r, "读取session.csgo文件").size(), 4u) << r.out;
  EXPECT_EQ(r.out.find("已读取cookies.har中的数据"), std::string::npos);
  auto sent = buffRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].headerValues("Cookie").empty());
  EXPECT_EQ(sent[0].header("X-Capture"), "");
}

TEST_F(Checks, EncryptedCaptureSendsWhatThePlainCaptureSends) {
  Program plain("checks-har");
  plain.dir.write("cookies.har", capture("same"));
  expectStopped(run(plain));
  Program encrypted("checks-csgo");
  encrypted.dir.write("same.csgo", encryptCapture(capture("same")));
  expectStopped(run(encrypted));

  auto sent = buffRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers, sent[1].headers);
  EXPECT_EQ(sent[1].header("Cookie"), "session=same");
}

TEST_F(Checks, BuffUnreachable) {
  Program p("checks-buff-down");
  p.dir.write("buff.txt", R"([{"domain":"buff.example","name":"session","value":"v"}])");
  RunResult r = run(p, kNowhere);
  expectStopped(r);
  auto tail = from(r, "已读取cookies.txt中的数据");
  ASSERT_EQ(tail.size(), 4u) << r.out;
  const std::string head = std::string("请求失败，错误信息:Get \"") + kNowhere + "/account/api/user/info?_d=";
  EXPECT_EQ(tail[1].rfind(head, 0), 0u) << tail[1];
  EXPECT_EQ(tail[2], "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:");
  EXPECT_EQ(tail[3], kPrompt);
}

TEST_F(Checks, ForeignYoupinFileStopsBeforeAnyYoupinRequest) {
  Program p("checks-uu-foreign");
  buffReply = kBuffUser;
  p.dir.write("buff.txt", R"([{"domain":"buff.example","name":"session","value":"v"}])");
  p.dir.write("youpin.txt", R"([{"domain":".youpin.other","name":"token","value":"T"}])");
  RunResult r = run(p);
  expectStopped(r);
  EXPECT_EQ(
      from(r, "关联的buff账号信息 昵称: 卖家 手机号: 138****0000"),
      (std::vector<std::string>{"关联的buff账号信息 昵称: 卖家 手机号: 138****0000",
                                std::string("cookies文件不对，请确保在") + kNowhere + "/页面上导出cookies", kPrompt}));
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST_F(Checks, EveryCheckPassesButTheKeyAndNoMarketWorkStarts) {
  Program p("checks-no-key");
  buffReply = kBuffUser;
  p.dir.write("buff.txt", R"([{"domain":"buff.example","name":"session","value":"v"}])");
  p.dir.write("youpin.txt", R"([{"domain":".youpin.example","name":"token","value":"T-SECRET"}])");
  RunResult r = run(p);
  expectStopped(r);
  EXPECT_EQ(from(r, "已读取cookies.txt中的数据"),
            (std::vector<std::string>{"已读取cookies.txt中的数据", "关联的buff账号信息 昵称: 卖家 手机号: 138****0000",
                                      "关联的悠悠有品账号信息 昵称: 悠悠 手机号: 139****1111",
                                      "buff与悠悠有品 SteamID:76561198000000042两者一致", "获取不到key", kPrompt}));
  std::vector<std::string> targets;
  for (const Request& req : srv.requests()) targets.push_back(req.target.substr(0, req.target.find('?')));
  EXPECT_EQ(targets, (std::vector<std::string>{"/account/api/user/info", "/api/user/Account/GetUserInfo",
                                               "/api/youpin/detect/detection/1/777/0/app"}));
  EXPECT_EQ(srv.requests()[2].header("Authorization"), "Bearer T-SECRET");
  EXPECT_EQ(r.out.find("T-SECRET"), std::string::npos);
  for (const std::string& l : readLines(p.dir.path() / programLogName()))
    EXPECT_EQ(l.find("T-SECRET"), std::string::npos);
}

}  // namespace

TEST_F(Checks, ACertificateFromAnUnknownCaIsRefusedWithAndWithoutABundle) {
  // The server's CA is in neither the system's roots (on Windows: the certificate store) nor a bundle
  // of another CA: the handshake fails, no request arrives, and the run stops at the first check.
  TestCertificates other = makeTestCertificates();
  for (bool withBundle : {false, true}) {
    SCOPED_TRACE(withBundle ? "a bundle of another CA" : "no bundle");
    Program p(withBundle ? "checks-tls-bundle" : "checks-tls-system");
    p.dir.write("buff.txt", R"([{"domain":"buff.example","name":"session","value":"v"}])");
    p.dir.write("other-ca.pem", other.caPem);
    RunOptions o = options(p);
    if (withBundle)
      o.env["SHOPMIRROR_CA_BUNDLE"] = (p.dir.path() / "other-ca.pem").string();
    else
      o.env.erase("SHOPMIRROR_CA_BUNDLE"), o.unsetEnv.push_back("SHOPMIRROR_CA_BUNDLE");
    std::size_t before = buffRequests().size();
    RunResult r = runProgram(p.exe, o);
    expectStopped(r);
    auto tail = from(r, "已读取cookies.txt中的数据");
    ASSERT_EQ(tail.size(), 4u) << r.out;
    const std::string head = "请求失败，错误信息:Get \"" + srv.origin() + "/account/api/user/info?_d=";
    EXPECT_EQ(tail[1].rfind(head, 0), 0u) << tail[1];
    EXPECT_EQ(tail[2], "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:");
    EXPECT_EQ(buffRequests().size(), before) << "a request arrived over an untrusted connection";
  }
}

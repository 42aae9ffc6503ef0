// The Buff session import, judged by what a Buff request then carries on the wire to a local HTTPS
// server: its headers and its one Cookie header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "https_server.h"
#include "market/session_import.h"
#include "market_fixtures.h"
#include "stage_harness.h"
#include "stages/buff_session.h"

using namespace testsupport;

namespace {

constexpr const char* kCookieDomain = "buff.example";
constexpr const char* kDirectory = "<directory>";  // file content marker: make a folder of that name

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The ten headers a session made from buff.txt sends, as lower-case names with their values; the
// referer names the Buff origin.
std::map<std::string, std::string> fixedBuffHeaders(const std::string& origin) {
  return {
      {"accept", "application/json, text/javascript, */*; q=0.01"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"cache-control", "no-cache"},
      {"pragma", "no-cache"},
      {"referer", origin + "/market/sell_order/to_deliver?game=csgo"},
      {"sec-fetch-dest", "empty"},
      {"sec-fetch-mode", "cors"},
      {"sec-fetch-site", "same-origin"},
      {"user-agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/101.0.4951.64 Safari/537.36"},
      {"x-requested-with", "XMLHttpRequest"},
  };
}

// The capture key of the tests (kTestCaptureKeyHex) as the deployment holds it.
CaptureKey testKey() {
  std::array<unsigned char, 32> k{};
  std::string hex = kTestCaptureKeyHex;
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return k;
}

class BuffSession : public StageTest {
 protected:
  TestServer srv;

  void SetUp() override {
    StageTest::SetUp();
    srv.onRequest([](const Request&, Response& res) { res.body = "{}"; });
    srv.start();
    deployment.buffOrigin = srv.origin();
    deployment.buffCookieDomain = kCookieDomain;
    deployment.caBundle = srv.caFile();
    deployment.csgoKey = testKey();
    freshRun();
  }

  // Writes the export files; "{O}" in a content stands for the Buff origin.
  void writeFiles(const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
      if (content == kDirectory)
        std::filesystem::create_directory(dir.path() / name);
      else
        dir.write(name, replaceAll(content, "{O}", srv.origin()));
    }
  }

  // Sends one Buff request and returns it as the server received it.
  Request probe() {
    auto before = srv.requests().size();
    current().buffClient.newCall().perform("GET", srv.origin() + "/probe");
    auto got = srv.requests();
    if (got.size() != before + 1) {
      ADD_FAILURE() << "the probe request did not arrive";
      return {};
    }
    return got.back();
  }
};

// The headers of a request other than those the session adds itself (Host, Accept-Encoding, the
// Cookie header), as lower-case names with their values.
std::map<std::string, std::string> exportedHeaders(const Request& r) {
  std::map<std::string, std::string> out;
  for (const auto& [n, v] : r.headers) {
    std::string name = lower(n);
    if (name != "host" && name != "accept-encoding" && name != "cookie") out[name] = v;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The sources and their filters, one case per row.

struct WireCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> out;  // console lines, exactly
  bool stops = false;
  std::string cookie;  // the Cookie header; empty: no Cookie header at all
  // Headers from the export on the wire (lower-case names); std::nullopt: exactly the ten fixed ones.
  std::optional<std::map<std::string, std::string>> headers;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

const std::string kHarMessage = "已读取cookies.har中的数据";
const std::string kTxtMessage = "已读取cookies.txt中的数据";
const std::string kForeign = "cookies文件不对，请确保在buff页面上导出cookies";

std::string har(const std::vector<HarEntry>& entries) { return harCapture(entries); }

const std::vector<WireCase> kWireCases = {
    {"HarBeatsBuffTxt",
     {{"cookies.har", har({{"{O}/market/sell_order/on_sale", {{"X-Source", "har"}}, {{"session", "from-har"}}}})},
      {"buff.txt", R"([{"domain":"buff.example","name":"session","value":"from-txt","path":"/"}])"}},
     {kHarMessage},
     false,
     "session=from-har",
     std::map<std::string, std::string>{{"x-source", "har"}}},
    {"HarEntriesOnlyBelowTheBuffOriginWithASlash",
     {{"cookies.har", har({
                          {"{O}", {{"X-No-Path", "1"}}, {{"nopath", "1"}}},
                          {"{O}0/api", {{"X-Other-Port", "1"}}, {{"otherport", "1"}}},
                          {"https://other.example/{O}/", {{"X-Other", "1"}}, {{"other", "1"}}},
                          {"{O}/", {{"X-Root", "1"}}, {{"root", "1"}}},
                          {"{O}/api/market", {{"X-Api", "1"}}, {{"api", "1"}}},
                      })}},
     {kHarMessage},
     false,
     "root=1; api=1",
     std::map<std::string, std::string>{{"x-root", "1"}, {"x-api", "1"}}},
    {"HarPseudoHeadersCookieAndAcceptEncodingNeverCopied",
     {{"cookies.har", har({{"{O}/api/x",
                            {{":authority", "buff.example"},
                             {":method", "GET"},
                             {"Cookie", "browser=1"},
                             {"cookie", "browser=2"},
                             {"accept-ENCODING", "br"},
                             {"Accept-Encoding", "zstd"},
                             {"User-Agent", "UA-from-capture"},
                             {"x-Mixed-CASE", "kept"},
                             {"X-Twice", "first"},
                             {"X-Twice", "second"}},
                            {{"csrf_token", "c1"}}}})}},
     {kHarMessage},
     false,
     "csrf_token=c1",
     std::map<std::string, std::string>{
         {"user-agent", "UA-from-capture"}, {"x-mixed-case", "kept"}, {"x-twice", "second"}}},
    {"HarSameCookieNameInTwoEntriesSentTwice",
     {{"cookies.har",
       har({{"{O}/a", {}, {{"session", "one"}, {"device_id", "d"}}}, {"{O}/b", {}, {{"session", "two"}}}})}},
     {kHarMessage},
     false,
     "session=one; device_id=d; session=two",
     std::map<std::string, std::string>{}},
    {"HarCookieTooLargeForABrowserSkipped",
     {{"cookies.har",
       har({{"{O}/a", {}, {{"session", "s"}, {"big", std::string(4094, 'b')}, {"fits", std::string(4092, 'f')}}}})}},
     {kHarMessage},
     false,
     "session=s; fits=" + std::string(4092, 'f'),
     std::map<std::string, std::string>{}},
    {"HarWithoutBuffEntryStillReported",
     {{"cookies.har", har({{"https://other.example/x", {{"X-Other", "1"}}, {{"other", "1"}}}})},
      {"buff.txt", R"([{"domain":"buff.example","name":"session","value":"from-txt"}])"}},
     {kHarMessage},
     false,
     "",
     std::map<std::string, std::string>{}},
    {"HarThatIsNotJson",
     {{"cookies.har", "\xef\xbb\xbf<html>not a capture</html>"}},
     {kHarMessage},
     false,
     "",
     std::map<std::string, std::string>{}},
    {"HarFolderCountsAsPresent",
     {{"cookies.har", kDirectory}, {"buff.txt", R"([{"domain":"buff.example","name":"session","value":"v"}])"}},
     {kHarMessage},
     false,
     "",
     std::map<std::string, std::string>{}},
    {"BuffTxtCookiesInFileOrderWithTheTenHeaders",
     {{"buff.txt", R"([{"domain":".buff.example","name":"session","value":"s1","path":"/","httpOnly":true},
                       {"domain":"www.buff.example.cn","name":"middle","value":"m","path":"/account"},
                       {"domain":"buff.example","name":"quoted","value":"a\"b"},
                       {"domain":"buff.example","name":"numeric","value":12},
                       {"domain":"buff.example","name":"session","value":"s2"}])"}},
     {kTxtMessage},
     false,
     "session=s1; middle=m; numeric=; session=s2",
     std::nullopt},
    {"BuffTxtCookieTooLargeForABrowserSkipped",
     {{"buff.txt", R"([{"domain":"buff.example","name":"session","value":"s"},
                       {"domain":"buff.example","name":"big","value":")" +
                       std::string(4094, 'b') + R"("},
                       {"domain":"buff.example","name":"fits","value":")" +
                       std::string(4092, 'f') + R"("}])"}},
     {kTxtMessage},
     false,
     "session=s; fits=" + std::string(4092, 'f'),
     std::nullopt},
    {"BuffTxtOneObject",
     {{"buff.txt", R"({"domain":"buff.example","name":"session","value":"only"})"}},
     {kTxtMessage},
     false,
     "session=only",
     std::nullopt},
    // Notepad writes one when it saves the file: it is skipped.
    {"BuffTxtWithByteOrderMark",
     {{"buff.txt", "\xef\xbb\xbf[{\"domain\":\"buff.example\",\"name\":\"session\",\"value\":\"v\"}]"}},
     {kTxtMessage},
     false,
     "session=v",
     std::nullopt},
    {"BuffTxtForeignDomainStops",
     {{"buff.txt", R"([{"domain":"buff.example","name":"a","value":"1"},
                       {"domain":".other.example","name":"b","value":"2"},
                       {"domain":"buff.example","name":"c","value":"3"}])"}},
     {kForeign, kPrompt},
     true,
     "",
     std::nullopt},
    {"BuffTxtDomainTestedBeforeTheQuoteSkip",
     {{"buff.txt", R"([{"domain":"evil.example","name":"a","value":"has\"quote"}])"}},
     {kForeign, kPrompt},
     true,
     "",
     std::nullopt},
    {"BuffTxtDomainNotAStringIsForeign",
     {{"buff.txt", R"([{"domain":["buff.example"],"name":"a","value":"1"}])"}},
     {kForeign, kPrompt},
     true,
     "",
     std::nullopt},
    {"BuffTxtEmptyStops", {{"buff.txt", ""}}, {"buff.txt数据为空，请检查", kPrompt}, true, "", std::nullopt},
    {"NoSourceIsSilent", {}, {}, false, "", std::map<std::string, std::string>{}},
};

class BuffSources : public BuffSession, public ::testing::WithParamInterface<WireCase> {};

TEST_P(BuffSources, WhatTheSessionSends) {
  const WireCase& c = GetParam();
  writeFiles(c.files);
  bool returned = run([this] { setBuffClient(current().buffClient, current().deployment); });
  EXPECT_EQ(outLines(), c.out);
  EXPECT_EQ(returned, !c.stops);
  if (c.stops) return;

  Request r = probe();
  EXPECT_EQ(r.headerValues("Cookie").size(), c.cookie.empty() ? 0u : 1u);
  EXPECT_EQ(r.header("Cookie"), c.cookie);
  // The session keeps its own compression offer whatever the capture said.
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  auto want = c.headers ? *c.headers : fixedBuffHeaders(srv.origin());
  auto sent = exportedHeaders(r);
  // Without a user agent from the export the session sends its own default token.
  if (!want.count("user-agent")) sent.erase("user-agent");
  EXPECT_EQ(sent, want);
  // Nothing of the import is logged.
  EXPECT_TRUE(logLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BuffSources, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every export of the table saved again by Notepad, which puts a UTF-8 byte-order mark in front
// (where there is none yet): each reads exactly as without it, an empty file included.
std::vector<WireCase> savedByNotepad(std::vector<WireCase> cases) {
  for (WireCase& c : cases)
    for (auto& [name, content] : c.files)
      if (content != kDirectory && !content.starts_with("\xef\xbb\xbf")) content.insert(0, "\xef\xbb\xbf");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SavedByNotepad, BuffSources, ::testing::ValuesIn(savedByNotepad(kWireCases)),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Encrypted captures.

HarEntry captureEntry(const std::string& origin, const std::string& marker) {
  return {origin + "/market/sell_order/to_deliver?game=csgo",
          {{":authority", "127.0.0.1"}, {"accept", "application/json"}, {"x-capture", marker}},
          {{"session", marker}, {"csrf_token", marker + "-csrf"}}};
}

TEST_F(BuffSession, FirstEncryptedCaptureInByteOrderIsTheOneRead) {
  // Byte order: "A.CSGO" < "B.csgo" < "a.csgo" < "b.csgo"; the upper-case suffix is no capture.
  dir.write("A.CSGO", encryptCapture(harCapture({captureEntry(srv.origin(), "upper")})));
  dir.write("a.csgo", encryptCapture(harCapture({captureEntry(srv.origin(), "lower-a")})));
  dir.write("B.csgo", encryptCapture(harCapture({captureEntry(srv.origin(), "upper-B")})));
  dir.write("b.csgo", encryptCapture(harCapture({captureEntry(srv.origin(), "lower-b")})));

  bool found = false;
  ASSERT_TRUE(
      run([&] { found = loadCSGOFrom(dir.path().string(), current().buffClient, current().deployment.csgoKey); }));
  EXPECT_TRUE(found);
  EXPECT_EQ(outLines(), std::vector<std::string>{"读取B.csgo文件"});
  Request r = probe();
  EXPECT_EQ(r.header("Cookie"), "session=upper-B; csrf_token=upper-B-csrf");
  EXPECT_EQ(r.header("X-Capture"), "upper-B");
}

TEST_F(BuffSession, NoCaptureAnswersFalseAndPrintsNothing) {
  dir.write("capture.CSGO", encryptCapture(harCapture({captureEntry(srv.origin(), "upper")})));
  dir.write("capture.csgo.bak", "x");
  bool found = true;
  ASSERT_TRUE(
      run([&] { found = loadCSGOFrom(dir.path().string(), current().buffClient, current().deployment.csgoKey); }));
  EXPECT_FALSE(found);
  EXPECT_EQ(out(), "");
}

TEST_F(BuffSession, EncryptedCaptureGivesTheSameSessionAsThePlainCapture) {
  std::string capture = harCapture({captureEntry(srv.origin(), "m1"), captureEntry(srv.origin(), "m2")});
  dir.write("cookies.har", capture);
  ASSERT_TRUE(run([this] { setBuffClient(current().buffClient, current().deployment); }));
  Request plain = probe();

  freshRun();
  std::filesystem::remove(dir.path() / "cookies.har");
  dir.write("session.csgo", encryptCapture(capture));
  ASSERT_TRUE(run([&] { loadCSGOFrom(dir.path().string(), current().buffClient, current().deployment.csgoKey); }));
  Request decrypted = probe();

  EXPECT_EQ(decrypted.headers, plain.headers);
  EXPECT_EQ(decrypted.header("Cookie"), "session=m1; csrf_token=m1-csrf; session=m2; csrf_token=m2-csrf");
  EXPECT_EQ(outLines(), (std::vector<std::string>{kHarMessage, "读取session.csgo文件"}));
}

TEST_F(BuffSession, CaptureWithoutAKeyIsReportedAndLeavesTheSessionEmpty) {
  deployment.csgoKey = std::nullopt;
  freshRun();
  dir.write("session.csgo", encryptCapture(harCapture({captureEntry(srv.origin(), "m")})));
  bool found = false;
  ASSERT_TRUE(
      run([&] { found = loadCSGOFrom(dir.path().string(), current().buffClient, current().deployment.csgoKey); }));
  EXPECT_TRUE(found) << "the capture is still the source chosen";
  ASSERT_EQ(outLines().size(), 2u);
  EXPECT_EQ(outLines()[0], "读取session.csgo文件");
  EXPECT_NE(outLines()[1].find("SHOPMIRROR_CSGO_KEY"), std::string::npos) << outLines()[1];
  EXPECT_EQ(probe().header("Cookie"), "");
}

TEST_F(BuffSession, CaptureUnderAnotherKeyAddsNothingAndSaysNothingMore) {
  std::string otherKey(64, 'a');
  dir.write("session.csgo", encryptCapture(harCapture({captureEntry(srv.origin(), "m")}), otherKey));
  ASSERT_TRUE(run([&] { loadCSGOFrom(dir.path().string(), current().buffClient, current().deployment.csgoKey); }));
  EXPECT_EQ(outLines(), std::vector<std::string>{"读取session.csgo文件"});
  Request r = probe();
  EXPECT_EQ(r.header("Cookie"), "");
  EXPECT_EQ(r.header("X-Capture"), "");
}

// ---------------------------------------------------------------------------------------------
// Decryption on its own: lengths and pad counts that do not follow the format.

TEST(DecryptCapture, PaddedTextsOfEveryLengthRoundTrip) {
  std::string text;
  for (int len = 0; len <= 48; ++len) {
    EXPECT_EQ(decryptCapture(encryptCapture(text), testKey()), text) << "length " << len;
    text += static_cast<char>('a' + len % 26);
  }
}

TEST(DecryptCapture, OddShapes) {
  std::string block(15, 'x');
  struct Case {
    const char* what;
    std::string data;
    std::string want;
  } cases[] = {
      {"a pad count of 0 drops nothing", encryptBlocks(block + '\0'), block + '\0'},
      {"the pad bytes are not examined", encryptBlocks(std::string(13, 'y') + "zz\x03"), std::string(13, 'y')},
      {"a pad count of the whole length leaves nothing", encryptBlocks(block + '\x10'), ""},
      {"a pad count past the data drops only what is there", encryptBlocks(block + '\xff'), ""},
      {"a pad count past the data over two blocks", encryptBlocks(std::string(31, 'x') + '\x21'), ""},
      {"bytes after the last whole block are ignored", encryptCapture("hello") + "tail", "hello"},
      {"less than one block", std::string(15, 'q'), ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decryptCapture(c.data, testKey()), c.want) << c.what;
  EXPECT_EQ(decryptCapture(encryptCapture("hello"), std::nullopt), "") << "no key";
}

// ---------------------------------------------------------------------------------------------
// The pure readers, for what the wire cannot show: cookie paths and where the reading stops.

TEST(BuffCookieList, PathsKeptAndReadingStopsAtTheFirstForeignCookie) {
  auto got = parseBuffCookieList(R"([{"domain":"buff.example","name":"a","value":"1","path":"/x"},
                                     {"domain":"x.example","name":"b","value":"2"},
                                     {"domain":"buff.example","name":"c","value":"3"}])",
                                 "buff.example");
  EXPECT_TRUE(got.foreignDomain);
  EXPECT_EQ(got.cookies, (std::vector<ImportedCookie>{{"a", "1", "/x"}}));
}

TEST(ExportReaders, AByteOrderMarkInFrontIsSkipped) {
  const std::string bom = "\xef\xbb\xbf";
  const std::string list = R"([{"domain":"buff.example","name":"a","value":"1","path":"/x"}])";
  const std::string har =
      R"({"log":{"entries":[{"request":{"url":"https://b.example/x","headers":[{"name":"X-A","value":"h"}]},)"
      R"("response":{"cookies":[{"name":"c","value":"2"}]}}]}})";
  const std::vector<ImportedCookie> cookie = {{"a", "1", "/x"}};
  for (const std::string& before : {std::string(), bom}) {
    SCOPED_TRACE(before.empty() ? "without" : "with");
    EXPECT_EQ(parseBuffCookieList(before + list, "buff.example").cookies, cookie);
    EXPECT_EQ(parseYoupinCookieList(before + list), cookie);
    HarImport got = parseHarCapture(before + har, "https://b.example");
    EXPECT_EQ(got.headers, (std::map<std::string, std::string>{{"X-A", "h"}}));
    EXPECT_EQ(got.cookies, (std::vector<ImportedCookie>{{"c", "2", ""}}));
  }
  // Only one, only in front.
  EXPECT_TRUE(parseYoupinCookieList(bom + bom + list).empty());
  EXPECT_TRUE(parseYoupinCookieList(" " + bom + list).empty());
}

TEST(HarCapture, ValuesTakeTheTextReading) {
  std::string text = R"({"log":{"entries":[{"request":{"url":"https://b.example/x",
      "headers":[{"name":"X-Num","value":12.50},{"name":"X-Null","value":null}]},
      "response":{"cookies":[{"name":"n","value":1e3},{"name":"t","value":true}]}}]}})";
  HarImport got = parseHarCapture(text, "https://b.example");
  EXPECT_EQ(got.headers, (std::map<std::string, std::string>{{"X-Num", "12.5"}, {"X-Null", ""}}));
  EXPECT_EQ(got.cookies, (std::vector<ImportedCookie>{{"n", "1000", ""}, {"t", "true", ""}}));
}

}  // namespace

// What an export that is no browser's cookie export looks like.
TEST(SessionImport, AnExportThatIsNoneIsToldByItsKind) {
  const std::pair<std::string, ExportProblem> cases[] = {
      {R"([{"name":"session","value":"v"}])", ExportProblem::None},
      {"\xEF\xBB\xBF  [{}]", ExportProblem::None},
      {R"({"log":{}})", ExportProblem::None},
      {"", ExportProblem::None},
      {std::string("\xFF\xFE[\0]\0", 6), ExportProblem::Utf16},
      {std::string("[\0{\0", 4), ExportProblem::Utf16},
      {"Cookie: session=v; csrf=1", ExportProblem::RequestHeader},
      {"session=v; csrf=1\n", ExportProblem::RequestHeader},
      {"cookies: [{\"name\":\"session\"}]", ExportProblem::TextBeforeJson},
      {"# Netscape HTTP Cookie File\n.example\tTRUE\t/\tFALSE\t0\tsession\tv\n", ExportProblem::NotJson},
  };
  for (const auto& [text, problem] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(exportProblem(text), problem);
  }
}

// The batch cutter, changeMarket and onMarket against a local HTTPS server scripted as Youpin, and
// the whole road of the pricing stages from the Buff shop to the summary line.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/log.h"
#include "driver/run_driver.h"
#include "market/records.h"
#include "pricing_fixtures.h"
#include "stages/buff_sale.h"
#include "stages/change_market.h"
#include "stages/config.h"
#include "stages/inventory.h"
#include "stages/on_market.h"

using namespace pricingtest;
using testsupport::Request;
using testsupport::Response;

namespace {

// Prices that the writer must send exactly as written here.
const char* const kPrices[] = {"12.13", "98", "0.5", "1999.99"};

// Cycles through the four prices, so index 5 gives "98". Fillers and expected bodies both take
// prices from here, which keeps item i and its expected text in step.
std::string priceText(std::size_t i) { return kPrices[i % std::size(kPrices)]; }

// A log line as the program writes it, without its time field.
std::string event(std::string_view level, const std::vector<std::pair<std::string, std::string>>& strFields,
                  std::string_view message) {
  // Builds the line in a fixed field order: level, the given pairs, then message. Tests compare
  // whole lines as text, so order and escaping must match the program's.
  std::string line = R"({"level":)";
  appendLogString(line, level);
  for (const auto& [k, v] : strFields) {
    line += ',';
    appendLogString(line, k);
    line += ':';
    appendLogString(line, v);
  }
  line += R"(,"message":)";
  appendLogString(line, message);
  return line + "}";
}
std::string responseEvent(const std::string& body) { return event("info", {{"respStr", body}}, "response"); }
// idx is the batch index from zero, one less than the batch number on the console. Both values are
// bare JSON numbers, so event(), which writes its values as strings, cannot build this line.
std::string okCountEvent(int idx, std::int64_t count) {
  return fmt::format(R"({{"level":"info","idx":{},"okCount":{},"message":"okCount"}})", idx, count);
}
// A failed reply appears twice in the log: first through responseEvent under respStr, then here
// under resp at error level.
std::string failureEvent(const std::string& body) { return event("error", {{"resp", body}}, "on market error"); }

// The two batch stages side by side, so that what holds for both is tested on both.
struct Kind {
  const char* name;
  void (*stage)(Run& run);
  // Adds n items straight to the run's matches, in place of the matching stages.
  void (*fill)(Run& run, std::size_t n, const std::string& remark);
  // Expected request body for count items, starting at position first of what fill added with the
  // same remark.
  std::string (*body)(std::size_t first, std::size_t count, const std::string& remark);
  const char* method;
  std::string_view path;
  const char* fullSuccess;    // the "Msg" of a whole batch done
  const char* header;         // with the number of items
  const char* fullLine;       // with the batch number and size
  const char* perBatchTotal;  // with the batch number and count
  const char* sendFailed;     // with the batch number; the client's error follows
  const char* errorVerb;      // how the client's error names the method
};

// Item i gets 500 + i in both id fields and the same number as charge and price. For i = 5 that is
// id 505 at 98, the values changeBody expects.
void fillChange(Run& run, std::size_t n, const std::string& remark) {
  for (std::size_t i = 0; i < n; ++i) {
    // Parsed from the very text the expected body holds, so a match shows that the double is
    // printed back as written: 0.5 and 98, without padding zeros.
    double p = std::stod(priceText(i));
    auto id = static_cast<std::int64_t>(500 + i);
    run.matches.changeItems.push_back(SellItem{id, id, p, p, false, true, remark});
  }
}
std::string changeBody(std::size_t first, std::size_t count, const std::string& remark) {
  std::vector<std::string> items;
  for (std::size_t i = first; i < first + count; ++i)
    items.push_back(sellItemJson(static_cast<std::int64_t>(500 + i), priceText(i), remark));
  return fmt::format(R"({{"items":[{}]}})", fmt::join(items, ","));
}

// Template ids repeat with a period of three while asset ids are unique: item 4 is asset 7004 with
// template 41. A writer that mixed up the two ids would show in the body.
void fillSell(Run& run, std::size_t n, const std::string& remark) {
  for (std::size_t i = 0; i < n; ++i) {
    double p = std::stod(priceText(i));
    run.matches.sellItems.push_back(ItemInfo{static_cast<std::int64_t>(7000 + i), static_cast<std::int64_t>(40 + i % 3),
                                             remark, p, p, false, true});
  }
}
std::string sellBody(std::size_t first, std::size_t count, const std::string& remark) {
  std::vector<std::string> items;
  for (std::size_t i = first; i < first + count; ++i)
    items.push_back(
        itemInfoJson(static_cast<std::int64_t>(7000 + i), static_cast<std::int64_t>(40 + i % 3), priceText(i), remark));
  // Doubled braces are fmt's escape for a literal one. The key must equal the run's listingKey,
  // which a test has to set again after freshRun before it compares bodies.
  return fmt::format(R"({{"gameId":"730","itemInfos":[{}],"key":"key-7f3a"}})", fmt::join(items, ","));
}

// The texts with {} are format strings filled in by text(); fullSuccess goes into the scripted
// reply as its exact Msg.
const Kind kRepricing{.name = "repricing",
                      .stage = changeMarketOn,
                      .fill = fillChange,
                      .body = changeBody,
                      .method = "PUT",
                      .path = kPriceChangePath,
                      .fullSuccess = "改价成功",
                      .header = "待改价的饰品总数: {}",
                      .fullLine = "第{}批{}个饰品改价成功",
                      .perBatchTotal = "第{}页协议版改价架成功的总数:{}",
                      .sendFailed = "批量修改第{}批价格失败，错误信息:",
                      .errorVerb = "Put"};
// The listing body also carries a key, and its full-success Msg is shorter: 成功 alone, which for
// repricing is a failure.
const Kind kListing{.name = "listing",
                    .stage = onMarketOn,
                    .fill = fillSell,
                    .body = sellBody,
                    .method = "POST",
                    .path = kSellPath,
                    .fullSuccess = "成功",
                    .header = "待上架的饰品总数: {}",
                    .fullLine = "第{}批{}个饰品自动上架成功",
                    .perBatchTotal = "第{}页协议版上架成功的总数:{}",
                    .sendFailed = "批量上架第{}批价格失败，错误信息:",
                    .errorVerb = "Post"};

// fmt checks format strings at compile time; these come from a Kind at run time and need
// fmt::runtime. Too few arguments throw fmt::format_error while the test runs.
template <typename... Args>
std::string text(const char* format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

class BatchTest : public MarketStageTest {
 protected:
  // The base SetUp must come first, since current() needs a run to refer to. A maxCount of 200
  // keeps the gate open for tests that set no quota of their own; freshRun drops both values set
  // here.
  void SetUp() override {
    MarketStageTest::SetUp();
    current().listingKey = "key-7f3a";
    current().settings.maxCount = 200;
  }
};

// For 120 items the loop gives 50, 50 and 20; for 0 items batchCount is 0 and the loop body does
// not run.
TEST(BatchCutter, ConsecutiveBatchesOfFiftyTheLastShorter) {
  struct Case {
    int n;
    std::vector<std::size_t> sizes;
  } cases[] = {{0, {}}, {1, {1}}, {50, {50}}, {51, {50, 1}}, {120, {50, 50, 20}}};
  for (const auto& c : cases) {
    std::vector<int> items;
    for (int i = 0; i < c.n; ++i) items.push_back(i);
    std::vector<std::size_t> sizes;
    std::vector<int> joined;
    for (std::size_t idx = 0; idx < batchCount(items.size(), 50); ++idx) {
      const std::span<const int> b = batchOf(items, idx, 50);
      sizes.push_back(b.size());
      joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.n;
    // Equal sizes alone would pass with overlapping batches; joining them shows that no item is
    // lost, repeated or moved.
    EXPECT_EQ(joined, items) << c.n;
    // The first index past the last batch gives an empty span instead of reading beyond the list.
    // For 0 items that is index 0.
    EXPECT_TRUE(batchOf(items, c.sizes.size(), 50).empty()) << "past the end: " << c.n;
  }
}

TEST_F(BatchTest, TheDocumentedBodiesGoOutByteForByte) {
  // Two items re-priced with the remark A; one item listed with an empty remark.
  current().matches.changeItems = {SellItem{501, 501, 12.13, 12.13, false, true, "A"},
                                   SellItem{502, 502, 98, 98, false, true, "A"}};
  current().matches.sellItems = {ItemInfo{77, 42, "", 12.13, 12.13, false, true}};
  // Each stage accepts its own exact Msg, so the answer is chosen by method; the wrong one would
  // end the run and fail the ASSERT below.
  srv.onRequest([](const Request& req, Response& res) {
    res.body = req.method == "PUT" ? R"({"Msg":"改价成功"})" : R"({"Msg":"成功"})";
  });

  ASSERT_TRUE(run([this] { changeMarketOn(current()); }));
  ASSERT_TRUE(run([this] { onMarketOn(current()); }));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(
      reqs[0].body,
      R"({"items":[{"commodityTemplateId":501,"id":501,"charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true,"remark":"A"},)"
      R"({"commodityTemplateId":502,"id":502,"charge":98,"price":98,"IsCanLease":false,"IsCanSold":true,"remark":"A"}]})");
  EXPECT_EQ(
      reqs[1].body,
      R"({"gameId":"730","itemInfos":[{"assetId":77,"commodityTemplateId":42,"remark":"","charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true}],"key":"key-7f3a"})");
  for (const auto& r : reqs) EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(BatchTest, BatchesOfFiftyNumberedFromOneAndLoggedFromZero) {
  for (const Kind* k : {&kRepricing, &kListing}) {
    SCOPED_TRACE(k->name);
    // Each kind starts with a new run, which loses the listing key and quota set in SetUp. Server
    // requests, console and log keep growing across the loop, so the counts taken below mark where
    // this kind's part begins.
    freshRun();
    current().listingKey = "key-7f3a";
    // One above the quota count of 120: the gate closes once the count reaches maxCount, so 120
    // here would send nothing.
    current().settings.maxCount = 121;
    current().tally.quotaCount = 120;
    current().settings.interval = 2;
    sleeps.clear();
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t linesBefore = outLines().size();
    const std::size_t logBefore = logEvents().size();
    k->fill(current(), 120, k == &kRepricing ? "" : "自动");
    const std::string reply = fmt::format(R"({{"Code":0,"Msg":"{}","Data":null}})", k->fullSuccess);
    srv.onRequest([&](const Request&, Response& res) { res.body = reply; });

    ASSERT_TRUE(run([&] { k->stage(current()); }));

    const std::string remark = k == &kRepricing ? "" : "自动";
    std::vector<std::string> expectWire;
    // First item of each batch; the last starts at 100 and holds the remaining 20.
    for (std::size_t first : {0, 50, 100})
      expectWire.push_back(fmt::format("{} {} {}", k->method, k->path, k->body(first, first == 100 ? 20 : 50, remark)));
    EXPECT_EQ(from(wire(), requestsBefore), expectWire);

    std::vector<std::string> expectLines = {text(k->header, 120)};
    std::vector<std::string> expectLog;
    for (std::size_t n = 1; n <= 3; ++n) {
      std::size_t size = n == 3 ? 20 : 50;
      expectLines.push_back(text(k->fullLine, n, size));
      expectLines.push_back(text(k->perBatchTotal, n, size));
      expectLog.push_back(responseEvent(reply));
      expectLog.push_back(okCountEvent(static_cast<int>(n - 1), static_cast<std::int64_t>(size)));
    }
    EXPECT_EQ(from(outLines(), linesBefore), expectLines);
    EXPECT_EQ(from(logEvents(), logBefore), expectLog);
    EXPECT_EQ(pauseSeconds(), (std::vector<std::int64_t>{2, 2, 2}));  // the last batch included
    // Unlike a partial listing, a whole batch adds to successCount and leaves quotaCount as it
    // was.
    EXPECT_EQ(current().tally.successCount, 120);
    EXPECT_EQ(current().tally.quotaCount, 120);
  }
}

TEST_F(BatchTest, AnEmptyWorkListSendsNothing) {
  for (const Kind* k : {&kRepricing, &kListing}) {
    SCOPED_TRACE(k->name);
    const std::size_t linesBefore = outLines().size();
    current().settings.maxCount = 0;  // the gate would be closed: it is not even consulted
    ASSERT_TRUE(run([&] { k->stage(current()); }));
    EXPECT_EQ(from(outLines(), linesBefore), std::vector<std::string>{text(k->header, 0)});
  }
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(logEvents().empty());
}

// The gate is closed when quotaCount has reached maxCount: 120 of 120 closes it as 120 of 100
// does, and with 0 or -5 it is closed at a count of 0, so neither value means unlimited.
TEST_F(BatchTest, AClosedQuotaGateEndsTheStageBeforeTheFirstBatch) {
  struct Case {
    std::int64_t maxCount, quotaCount;
  } cases[] = {{0, 0}, {120, 120}, {100, 120}, {-5, 0}};
  for (const Kind* k : {&kRepricing, &kListing}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} maxCount {} quota {}", k->name, c.maxCount, c.quotaCount));
      freshRun();
      current().settings.interval = 1;
      current().settings.maxCount = c.maxCount;
      current().tally.quotaCount = c.quotaCount;
      k->fill(current(), 120, "");
      const std::size_t linesBefore = outLines().size();

      ASSERT_TRUE(run([&] { k->stage(current()); }));

      EXPECT_EQ(from(outLines(), linesBefore),
                (std::vector<std::string>{text(k->header, 120),
                                          fmt::format("已超过设置的最大上架或改价数量:{}", c.maxCount)}));
      EXPECT_EQ(current().tally.successCount, 0);
    }
  }
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(logEvents().empty());
}

TEST_F(BatchTest, TheCommandLineQuotaOverridesTheFile) {
  // 120 matched items; config.txt allows 500. The gate compares with whichever quota the run took.
  dir.write("config.txt", "interval: 0\nratio: 0.97\nmaxCount: 500\n");
  struct Case {
    std::vector<std::string> args;
    std::int64_t maxCount;
    bool gateClosed;
  } cases[] = {
      {{"shopmirror"}, 500, false},
      {{"shopmirror", "--maxCount", "120"}, 120, true},
      {{"shopmirror", "--maxCount=121"}, 121, false},
      {{"shopmirror", "--maxCount", "0"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    freshRun();
    // readConfig finds the file because the harness made the scratch folder the working directory;
    // a quota from the command line, given with a space or an equals sign, replaces the 500 read
    // from it.
    ASSERT_TRUE(run([&] { readConfig(parseCommandLine(c.args), current().settings); }));
    ASSERT_EQ(current().settings.maxCount, c.maxCount);
    // Stands for the 120 matched items. The limits 120 and 121 lie on either side of the gate: the
    // first sends nothing, the second all three batches.
    current().tally.quotaCount = 120;
    fillChange(current(), 120, "");
    srv.onRequest([](const Request&, Response& res) { res.body = R"({"Msg":"改价成功"})"; });
    const std::size_t requestsBefore = srv.requests().size();

    ASSERT_TRUE(run([this] { changeMarketOn(current()); }));

    EXPECT_EQ(srv.requests().size() - requestsBefore, c.gateClosed ? 0u : 3u);
    EXPECT_EQ(outLines().back(), c.gateClosed ? fmt::format("已超过设置的最大上架或改价数量:{}", c.maxCount)
                                              : "第3页协议版改价架成功的总数:20");
  }
}

// The partial reply names 3 successes, yet repricing counts that batch as 0 and goes on to the
// next. The second batch alone adds to successCount, so 60 items end as 10, and the quota is not
// raised either.
TEST_F(BatchTest, APartialRepricingCountsNothingAndGoesOn) {
  current().settings.interval = 1;
  fillChange(current(), 60, "");
  const std::string partial = R"({"Msg":"部分改价成功，库存不存在：成功3件","Data":null})";
  const std::string done = R"({"Msg":"改价成功"})";
  srv.onRequest([&](const Request& req, Response& res) { res.body = req.index == 0 ? partial : done; });

  ASSERT_TRUE(run([this] { changeMarketOn(current()); }));

  EXPECT_EQ(outLines(),
            (std::vector<std::string>{
                "待改价的饰品总数: 60", "第1批50个饰品部分改价成功:部分改价成功，库存不存在：成功3件",
                "第1页协议版改价架成功的总数:0", "第2批10个饰品改价成功", "第2页协议版改价架成功的总数:10"}));
  EXPECT_EQ(logEvents(), (std::vector<std::string>{responseEvent(partial), okCountEvent(0, 0), responseEvent(done),
                                                   okCountEvent(1, 10)}));
  EXPECT_EQ(current().tally.successCount, 10);
  EXPECT_EQ(current().tally.quotaCount, 0);
  EXPECT_EQ(pauseSeconds(), (std::vector<std::int64_t>{1, 1}));
}

// The count a partial listing names is added to quotaCount: 150 + 3 = 153. The gate is asked again
// before the second batch, and 153 is past 152, so 100 items stay unsent.
TEST_F(BatchTest, APartialListingRaisesTheQuotaAndCanCloseTheGate) {
  // 150 items matched against a quota of 152: the first batch lists 3 of 50, the quota passes 152.
  current().settings.interval = 1;
  current().settings.maxCount = 152;
  current().tally.quotaCount = 150;
  fillSell(current(), 150, "");
  const std::string partial = R"({"Code":1,"Msg":"库存不存在，成功3件，失败47件"})";
  srv.onRequest([&](const Request&, Response& res) { res.body = partial; });

  ASSERT_TRUE(run([this] { onMarketOn(current()); }));

  EXPECT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "待上架的饰品总数: 150", "第1批50个饰品部分上架成功:库存不存在，成功3件，失败47件",
                            "第1页协议版上架成功的总数:3", "已超过设置的最大上架或改价数量:152"}));
  EXPECT_EQ(logEvents(), (std::vector<std::string>{responseEvent(partial), okCountEvent(0, 3)}));
  EXPECT_EQ(current().tally.quotaCount, 153);
  // A partial batch does not count towards successCount, not even with the 3 it names.
  EXPECT_EQ(current().tally.successCount, 0);
  EXPECT_EQ(pauseSeconds(), std::vector<std::int64_t>{1});
}

// The count is the digits standing directly between 成功 and 件, read as decimal: 010 is 10, not
// octal 8. With two such numbers the first wins; no digits, or a space before them, give 0. The
// long run of nines does not fit in 64 bits and gives 0, while 9223372036854775807 fits and is
// then cut to the 20 items sent.
TEST_F(BatchTest, APartialListingCountsTheDecimalNumberItNames) {
  struct Case {
    std::string msg;
    std::int64_t count;
  } cases[] = {
      {"库存不存在,成功12件", 12},
      {"库存不存在,成功010件", 10},
      {"库存不存在,成功08件", 8},
      {"成功2件,成功5件,库存不存在", 2},
      {"库存不存在", 0},
      {"库存不存在,成功件", 0},
      {"库存不存在,成功 3件", 0},
      {"库存不存在,成功99999999999999999999件", 0},
      // The reply's count is believed only up to the batch that was sent.
      {"库存不存在,成功21件", 20},
      {"库存不存在,成功9223372036854775807件", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    freshRun();
    current().settings.maxCount = 200;
    current().listingKey = "key-7f3a";
    fillSell(current(), 20, "");
    const std::string body = fmt::format(R"({{"Msg":"{}"}})", c.msg);
    srv.onRequest([&](const Request&, Response& res) { res.body = body; });
    const std::size_t linesBefore = outLines().size();
    const std::size_t logBefore = logEvents().size();

    ASSERT_TRUE(run([this] { onMarketOn(current()); }));

    EXPECT_EQ(from(outLines(), linesBefore),
              (std::vector<std::string>{"待上架的饰品总数: 20", fmt::format("第1批20个饰品部分上架成功:{}", c.msg),
                                        fmt::format("第1页协议版上架成功的总数:{}", c.count)}));
    EXPECT_EQ(from(logEvents(), logBefore), (std::vector<std::string>{responseEvent(body), okCountEvent(0, c.count)}));
    EXPECT_EQ(current().tally.quotaCount, c.count);
    EXPECT_EQ(current().tally.successCount, 0);
  }
}

// Several cases come close to success and still fail: an added exclamation mark, the other stage's
// success text, a Msg that is a number. An error that is not a string, a body that is not JSON and
// an empty body each give an empty error text, and the stop runs its usual course.
TEST_F(BatchTest, AnyOtherReplyEndsTheRunThroughTheFailureSequence) {
  struct Case {
    const Kind* kind;
    std::string body;
    std::string error;  // the "error" text shown
  } cases[] = {
      {&kRepricing, R"({"Msg":"改价成功!"})", ""},
      {&kRepricing, R"({"Msg":"成功"})", ""},
      {&kRepricing, R"({"Code":401,"Msg":"登录失效","error":"token expired"})", "token expired"},
      {&kListing, R"({"Msg":"上架成功"})", ""},
      {&kListing, R"({"Msg":"改价成功"})", ""},
      {&kListing, R"({"Msg":1,"error":{"code":5}})", ""},
      {&kListing, "<html>502 Bad Gateway</html>", ""},
      {&kListing, "", ""},
  };
  for (const auto& c : cases) {
    const Kind& k = *c.kind;
    SCOPED_TRACE(fmt::format("{} {}", k.name, c.body));
    freshRun();
    current().settings.maxCount = 200;
    current().settings.interval = 1;
    current().listingKey = "key-7f3a";
    k.fill(current(), 60, "");
    sleeps.clear();
    const std::string done = fmt::format(R"({{"Msg":"{}"}})", k.fullSuccess);
    // The first batch succeeds, the second meets the reply under test.
    const int first = static_cast<int>(srv.requests().size());  // the index of this case's first request
    // first is copied into the lambda and holds this case's starting index, so requests of earlier
    // cases do not shift which reply is given.
    srv.onRequest([&, first](const Request& req, Response& res) { res.body = req.index == first ? done : c.body; });
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t linesBefore = outLines().size();
    const std::size_t logBefore = logEvents().size();

    // run() gives false because the stage threw RunStopped; the harness then ended the stop, which
    // is where the prompt at the end of the output comes from.
    EXPECT_FALSE(run([&] { k.stage(current()); }));

    EXPECT_EQ(srv.requests().size(), requestsBefore + 2);
    EXPECT_EQ(
        from(outLines(), linesBefore),
        (std::vector<std::string>{text(k.header, 60), text(k.fullLine, 1, 50), text(k.perBatchTotal, 1, 50),
                                  "协议版上架失败，原因可能是账号配置不当或悠悠服务器故障",
                                  fmt::format("错误内容:{} 消息:{}", c.body, c.error),
                                  "请先手动上架一个饰品，确认手动上架没有问题再尝试自动上架", testsupport::kPrompt}));
    EXPECT_EQ(from(logEvents(), logBefore), (std::vector<std::string>{responseEvent(done), okCountEvent(0, 50),
                                                                      responseEvent(c.body), failureEvent(c.body)}));
    EXPECT_EQ(current().tally.successCount, 50);  // the batch before stays done
    // One pause, after the good batch: the failing batch ends the run before its own.
    EXPECT_EQ(pauseSeconds(), std::vector<std::int64_t>{1});
  }
}

TEST_F(BatchTest, AnErrorStatusThatOutlastsTheRetriesIsJudgedByItsBody) {
  giveYoupinRetries();
  fillChange(current(), 1, "");
  const std::string busy = R"({"Msg":"系统繁忙","error":"rate limited"})";
  srv.onRequest([&](const Request&, Response& res) {
    res.status = 429;
    res.body = busy;
  });

  EXPECT_FALSE(run([this] { changeMarketOn(current()); }));

  // One attempt and three repeats. After the last 429 there is no wait, which leaves three sleeps;
  // the body is then judged like another reply and stops the run.
  EXPECT_EQ(srv.requests().size(), 4u);
  ASSERT_EQ(sleeps.size(), 3u);  // the retry waits only
  // A 429 is a market asking to slow down: each attempt says so, with the policy's wait (whole
  // seconds or tenths), and the last one that it is not repeated.
  std::vector<std::string> expectLines = {"待改价的饰品总数: 1"};
  std::vector<std::string> expectLog;
  // The test does not fix the waits but makes the expected lines from the recorded sleeps. A wait
  // of 6.5 s shows as 6.5 on the console and as waitMs 6500 in the log; exactly 6 s shows as 6.
  for (const auto wait : sleeps) {
    const double seconds = static_cast<double>(wait.count()) / 1e9;
    expectLines.push_back(fmt::format("悠悠有品要求放慢请求（HTTP 429），等待{}秒后重试",
                                      wait.count() % 1'000'000'000 == 0
                                          ? fmt::format("{}", wait.count() / 1'000'000'000)
                                          : fmt::format("{:.1f}", seconds)));
    expectLog.push_back(
        fmt::format(R"({{"level":"info","market":"悠悠有品","status":429,"waitMs":{},"message":"slow down"}})",
                    wait.count() / 1'000'000));
  }
  expectLines.insert(
      expectLines.end(),
      {"悠悠有品要求放慢请求（HTTP 429），这次请求不再重试", "协议版上架失败，原因可能是账号配置不当或悠悠服务器故障",
       "错误内容:" + busy + " 消息:rate limited", "请先手动上架一个饰品，确认手动上架没有问题再尝试自动上架",
       testsupport::kPrompt});
  // The body reaches the log as a response after the last attempt; the 429 replies before it leave
  // just their slow-down lines.
  expectLog.insert(expectLog.end(),
                   {R"({"level":"info","market":"悠悠有品","status":429,"message":"slow down, not repeated"})",
                    responseEvent(busy), failureEvent(busy)});
  EXPECT_EQ(outLines(), expectLines);
  EXPECT_EQ(logEvents(), expectLog);
}

// A batch that Youpin answers 429 with Retry-After: 20 goes out once more, the same body, after 20 s
// (longer than the policy's 5 to 10 s), and then counts as done; the pause after the batch follows.
TEST_F(BatchTest, ABatchAMarketAsksToSlowDownGoesOutAgainAfterTheWaitItAskedFor) {
  for (const Kind* k : {&kRepricing, &kListing}) {
    SCOPED_TRACE(k->name);
    freshRun();
    giveYoupinRetries();
    current().listingKey = "key-7f3a";
    current().settings.maxCount = 200;
    current().settings.interval = 1;
    k->fill(current(), 2, "");
    sleeps.clear();
    const std::string done = fmt::format(R"({{"Msg":"{}"}})", k->fullSuccess);
    const int first = static_cast<int>(srv.requests().size());
    // The first request of this kind is refused; its repeat falls to the else branch and gets the
    // success text.
    srv.onRequest([&, first](const Request& req, Response& res) {
      if (req.index == first) {
        res.status = 429;
        res.header("Retry-After", "20");
        res.body = R"({"Msg":"请求过于频繁"})";
      } else {
        res.body = done;
      }
    });
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t linesBefore = outLines().size();
    const std::size_t logBefore = logEvents().size();

    ASSERT_TRUE(run([&] { k->stage(current()); }));

    const std::string request = fmt::format("{} {} {}", k->method, k->path, k->body(0, 2, ""));
    EXPECT_EQ(from(wire(), requestsBefore), (std::vector<std::string>{request, request}));
    // The 20 s is the wait from Retry-After, the 1 s the batch pause; the order shows that the
    // pause comes after the repeat succeeded.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{20s, 1s}));
    EXPECT_EQ(
        from(outLines(), linesBefore),
        (std::vector<std::string>{text(k->header, 2), "悠悠有品要求放慢请求（HTTP 429，要求等待20秒），等待20秒后重试",
                                  text(k->fullLine, 1, 2), text(k->perBatchTotal, 1, 2)}));
    EXPECT_EQ(
        from(logEvents(), logBefore),
        (std::vector<std::string>{
            R"({"level":"info","market":"悠悠有品","status":429,"retryAfter":20,"waitMs":20000,"message":"slow down"})",
            responseEvent(done), okCountEvent(0, 2)}));
    EXPECT_EQ(current().tally.successCount, 2);
    EXPECT_EQ(current().uuClient.tooManyRequestsCount(), 1) << "the run knows it was told to slow down";
  }
}

// 51 items make a full batch and a second one of a single item, so the failure strikes after 50
// items are done.
TEST_F(BatchTest, ABatchThatCannotBeSentStopsAfterTheRetries) {
  for (const Kind* k : {&kRepricing, &kListing}) {
    SCOPED_TRACE(k->name);
    freshRun();
    giveYoupinRetries();
    current().settings.maxCount = 200;
    current().settings.interval = 1;
    current().listingKey = "key-7f3a";
    k->fill(current(), 51, "");
    sleeps.clear();
    const std::string done = fmt::format(R"({{"Msg":"{}"}})", k->fullSuccess);
    const int first = static_cast<int>(srv.requests().size());  // the index of this case's first request
    srv.onRequest([&, first](const Request& req, Response& res) {
      if (req.index == first) {
        res.body = done;
        // A fresh connection for the next batch: a dropped request on a reused connection would be
        // sent again by the transport itself, which is not what this test is about.
        res.header("Connection", "close");
      } else {
        res.wire = Response::Wire::Drop;
      }
    });
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t logBefore = logEvents().size();
    const std::string outBefore = out();

    EXPECT_FALSE(run([&] { k->stage(current()); }));

    // The second batch went out four times, the same body each time.
    auto reqs = from(srv.requests(), requestsBefore);
    ASSERT_EQ(reqs.size(), 5u);
    // Index 0 is the good batch; 1 to 4 are the first try and three repeats of the last item,
    // number 50 counted from zero.
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(reqs[i].body, k->body(50, 1, ""));
    ASSERT_EQ(pauseSeconds().size(), 4u);  // the batch pause, then three retry waits
    EXPECT_EQ(pauseSeconds()[0], 1);
    // Without a reply there is no response to log and no count, so the log ends with the first
    // batch.
    EXPECT_EQ(from(logEvents(), logBefore), (std::vector<std::string>{responseEvent(done), okCountEvent(0, 50)}));

    // The expected text stops after the quoted URL, where the error's own reason begins. The
    // failing batch is named as 2, and outBefore is included because out() holds everything
    // printed since the test began.
    std::string expected = outBefore + text(k->header, 51) + "\n" + text(k->fullLine, 1, 50) + "\n" +
                           text(k->perBatchTotal, 1, 50) + "\n" + text(k->sendFailed, 2) + k->errorVerb + " \"" +
                           srv.origin() + std::string(k->path) + "\": ";
    expectSendFailure(expected);
  }
}

// The whole road: a Buff shop and a Youpin inventory with an item for every decision row, through
// collection, matching, re-pricing and listing to the summary line.
TEST_F(BatchTest, FromTheBuffShopToTheSummaryLine) {
  current().settings.interval = 1;
  current().settings.ratio = 0.97;
  current().settings.maxCount = 200;
  current().settings.remarkText = "";
  const std::vector<std::string> orders = {
      buffOrder("2001", "310", "0", "12.5"),  // listed at 12.13
      buffOrder("2002", "310", "0", "100"),   // re-priced at 97
      buffOrder("2003", "310", "0", "10"),    // another status: counted at 9.7, nothing sent
      buffOrder("2004", "310", "0", "20"),    // sold twice on Buff: the later 30 wins, listed at 29.1
      buffOrder("2004", "310", "0", "30"),
      R"({"price":"25","asset_info":{"assetid":2005,"classid":"310","instanceid":"0","contextid":2}})",  // id as a
                                                                                                         // number
      buffOrder("2006", "310", "0", "0"),  // no price: left alone
  };
  const std::vector<std::string> inventory = {
      uuItem({2001, 310, 0, 0, "", 8001, 41}),       uuItem({2002, 310, 0, 10, "出售中", 8002, 42}),
      uuItem({2003, 310, 0, 3, "冷却中", 8003, 43}), uuItem({2004, 310, 0, 0, "", 8004, 44}),
      uuItem({2005, 310, 0, 0, "", 8005, 45}),       uuItem({2006, 310, 0, 0, "", 8006, 46}),
      uuItem({2007, 310, 0, 0, "", 8007, 47}),  // not on Buff
  };
  const std::string repriced = R"({"Code":0,"Msg":"改价成功"})";
  const std::string listed = R"({"Code":0,"Msg":"成功"})";
  srv.onRequest([&](const Request& req, Response& res) {
    if (req.target.starts_with("/api/market/"))
      res.body = buffPage(7, orders);
    else if (req.method == "GET")
      res.body = uuPage(7, inventory);
    else
      res.body = req.method == "PUT" ? repriced : listed;
  });

  ASSERT_TRUE(run([this] { getBuffOnSellStage(); }));
  ASSERT_TRUE(run([this] { uuInventoryStage(); }));
  ASSERT_TRUE(run([this] { changeMarketOn(current()); }));
  ASSERT_TRUE(run([this] { onMarketOn(current()); }));

  EXPECT_EQ(wire(),
            (std::vector<std::string>{
                "GET " + buffPagePath(1),
                "GET " + uuPagePath(1),
                "PUT " + std::string(kPriceChangePath) + " " + R"({"items":[)" + sellItemJson(8002, "97") + "]}",
                "POST " + std::string(kSellPath) + " " + R"({"gameId":"730","itemInfos":[)" +
                    itemInfoJson(2001, 41, "12.13") + "," + itemInfoJson(2004, 44, "29.1") + R"(],"key":"key-7f3a"})",
            }));
  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "开始获取buff第1页数据",
                            host() + "上一共有7个在售饰品",
                            "开始获取悠悠有品第1页数据",
                            "status:3 statusInfo:冷却中",
                            "饰品(资产ID:2006)的buff价格为0，算出的新价格0不是大于0的有效价格，不上架也不改价",
                            "待改价的饰品总数: 1",
                            "第1批1个饰品改价成功",
                            "第1页协议版改价架成功的总数:1",
                            "待上架的饰品总数: 2",
                            "第1批2个饰品自动上架成功",
                            "第1页协议版上架成功的总数:2",
                        }));
  EXPECT_EQ(logEvents(), (std::vector<std::string>{responseEvent(repriced), okCountEvent(0, 1), responseEvent(listed),
                                                   okCountEvent(0, 2)}));
  EXPECT_EQ(pauseSeconds(), (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(current().tally.quotaCount, 4);
  EXPECT_EQ(summaryLine(current().tally, originHost(current().deployment.buffOrigin)),
            host() + "上一共有7个饰品,价值197.50元，对应悠悠有品上架和改价成功的饰品总数量:3，折合人民币147.93元");
}

}  // namespace

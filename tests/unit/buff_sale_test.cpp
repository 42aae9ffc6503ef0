// getBuffOnSell against a local HTTPS server scripted as Buff: paging, readings, the price map and
// the totals, and the stop on a request that cannot be sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pricing_fixtures.h"
#include "stages/buff_sale.h"
#include "stages/paging.h"

using namespace pricingtest;
using testsupport::Request;
using testsupport::Response;

namespace {

class BuffSaleTest : public MarketStageTest {
 protected:
  // Serves `count` orders (asset ids 1..count, 1.5 yuan each) 100 to a page, each page reporting
  // `total`.
  void serveShop(int count, std::int64_t total) {
    srv.onRequest([count, total](const Request& req, Response& res) {
      int page = queryNumber(req.target, "page_num");
      if (page > 5) {  // a stage that pages on past the end stops here instead of looping
        res.wire = Response::Wire::Drop;
        return;
      }
      std::vector<std::string> orders;
      for (int i = (page - 1) * 100 + 1; i <= count && i <= page * 100; ++i)
        orders.push_back(buffOrder(std::to_string(i), "310", "0", "1.5"));
      res.body = buffPage(total, orders);
    });
  }
};

TEST_F(BuffSaleTest, PagesUntilTheTotalWithAPauseBetweenPagesOnly) {
  struct Case {
    int orders;
    int total;  // what every page reports
    int pages;  // pages requested
    int seen;   // orders counted
  } cases[] = {
      {0, 0, 1, 0},
      {100, 100, 1, 100},
      {101, 101, 2, 101},
      {250, 250, 3, 250},
      // The shop shrank while it was read: a page without orders ends the paging below the total.
      {150, 300, 3, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orders);
    freshRun();
    current().settings.interval = 1;
    sleeps.clear();
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t linesBefore = outLines().size();
    serveShop(c.orders, c.total);

    ASSERT_TRUE(run([this] { getBuffOnSellStage(); }));

    std::vector<std::string> expectWire, expectLines;
    for (int p = 1; p <= c.pages; ++p) {
      expectWire.push_back("GET " + buffPagePath(p));
      expectLines.push_back(fmt::format("开始获取buff第{}页数据", p));
    }
    expectLines.push_back(fmt::format("{}上一共有{}个在售饰品", host(), c.seen));
    EXPECT_EQ(from(wire(), requestsBefore), expectWire);
    EXPECT_EQ(from(outLines(), linesBefore), expectLines);
    EXPECT_EQ(pauseSeconds(), std::vector<std::int64_t>(static_cast<std::size_t>(c.pages - 1), 1));
    EXPECT_EQ(current().tally.buffOnSaleCount, c.seen);
    EXPECT_EQ(prices.size(), static_cast<std::size_t>(c.seen));
    EXPECT_DOUBLE_EQ(current().tally.buffOnSaleTotal, 1.5 * c.seen);
    EXPECT_EQ(current().tally.outcome, Outcome::Done) << "a list read to its end is no problem";
  }
}

TEST_F(BuffSaleTest, PagingEndsWhereTheFirstPagesTotalRunsOut) {
  // Every page brings new orders; from page 2 on the market names `laterTotal`. The first page's
  // total allows the pages it needs, at the first page's size if that is below 100, and two more.
  constexpr std::int64_t kHuge = 1'000'000'000'000;
  struct Case {
    const char* what;
    std::int64_t firstTotal;
    std::int64_t laterTotal;
    int perPage;    // orders on every page
    int emptyFrom;  // the first page without orders (0: none)
    int pages;      // pages requested
    bool stopLine;  // the paging end is said
  } cases[] = {
      {"a total that grows on every page", 150, kHuge, 100, 0, 4, true},
      {"small pages under a growing total", 120, kHuge, 50, 0, 5, true},
      {"an empty page at the last page allowed ends it quietly", 250, kHuge, 100, 5, 5, false},
      {"a market serving 50 orders to a page is read whole", 1000, 1000, 50, 0, 20, false},
      // A huge total from the first page on, one new order a page: no total bounds it, the most
      // pages any list is read to do.
      {"a huge first total ends at the most pages read", kHuge, kHuge, 1, 0, static_cast<int>(kMaxPages), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshRun();
    current().settings.interval = 1;
    sleeps.clear();
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t linesBefore = outLines().size();
    srv.onRequest([c](const Request& req, Response& res) {
      int page = queryNumber(req.target, "page_num");
      if (page > kMaxPages + 5) {  // a stage that pages on without end stops here instead of looping
        res.wire = Response::Wire::Drop;
        return;
      }
      std::vector<std::string> orders;
      if (c.emptyFrom == 0 || page < c.emptyFrom)
        for (int i = (page - 1) * c.perPage + 1; i <= page * c.perPage; ++i)
          orders.push_back(buffOrder(std::to_string(i), "310", "0", "1.5"));
      res.body = buffPage(page == 1 ? c.firstTotal : c.laterTotal, orders);
    });

    ASSERT_TRUE(run([this] { getBuffOnSellStage(); }));

    const int seen = c.perPage * (c.emptyFrom ? c.emptyFrom - 1 : c.pages);
    std::vector<std::string> expectWire, expectLines;
    for (int p = 1; p <= c.pages; ++p) {
      expectWire.push_back("GET " + buffPagePath(p));
      expectLines.push_back(fmt::format("开始获取buff第{}页数据", p));
    }
    if (c.stopLine) expectLines.push_back(fmt::format("市场返回的总数与实际页数不符，已读取{}页，停止翻页", c.pages));
    expectLines.push_back(fmt::format("{}上一共有{}个在售饰品", host(), seen));
    EXPECT_EQ(from(wire(), requestsBefore), expectWire);
    EXPECT_EQ(from(outLines(), linesBefore), expectLines);
    EXPECT_EQ(pauseSeconds(), std::vector<std::int64_t>(static_cast<std::size_t>(c.pages - 1), 1));
    EXPECT_EQ(current().tally.buffOnSaleCount, seen);
    EXPECT_EQ(prices.size(), static_cast<std::size_t>(seen));
    // A list cut off by a page cap is a problem the run's outcome (and so its exit code and its
    // notification) names; an end the list itself gives is none.
    EXPECT_EQ(current().tally.outcome, c.stopLine ? Outcome::ListReadInPart : Outcome::Done);
  }
}

TEST_F(BuffSaleTest, KeysPricesAndTotalsFollowTheReadings) {
  // Every element of the list counts, whatever it holds; ids must be JSON strings; the context id is
  // read as text, so 2 and "2" are one key; the later of two orders for one item sets its price.
  const std::vector<std::string> orders = {
      R"({"price":"10","asset_info":{"assetid":"111","classid":"222","instanceid":"333","contextid":2}})",
      R"({"price":12,"asset_info":{"assetid":"111","classid":"222","instanceid":"333","contextid":"2"}})",
      R"({"price":"7.25","asset_info":{"assetid":112,"classid":"222","instanceid":"333","contextid":2}})",
      R"({"asset_info":{"assetid":"113","classid":"222","instanceid":"0","contextid":2}})",
      R"({"price":"3","asset_info":{"assetid":"114","classid":"222","instanceid":"0","contextid":"16"}})",
      R"(null)",
      // Money is read only from numbers: a price of true is no price (not 1 yuan).
      R"({"price":true,"asset_info":{"assetid":"115","classid":"222","instanceid":"0","contextid":2}})",
  };
  srv.onRequest([&](const Request&, Response& res) { res.body = buffPage(7, orders); });

  ASSERT_TRUE(run([this] { getBuffOnSellStage(); }));

  EXPECT_EQ(current().tally.buffOnSaleCount, 7);
  EXPECT_DOUBLE_EQ(current().tally.buffOnSaleTotal, 10 + 12 + 7.25 + 0 + 3 + 0 + 0);

  Asset numericId = buffKey("", "222", "333");
  Asset noPrice = buffKey("113", "222", "0");
  Asset otherContext = buffKey("114", "222", "0");
  otherContext.ContextID = "16";
  Asset nothing;
  nothing.AppID = "730";
  BuffPrices expect;
  for (const auto& [key, price] : std::vector<std::pair<Asset, double>>{{buffKey("111", "222", "333"), 12},
                                                                        {numericId, 7.25},
                                                                        {noPrice, 0},
                                                                        {otherContext, 3},
                                                                        {nothing, 0},
                                                                        {buffKey("115", "222", "0"), 0}})
    expect[key] = price;
  EXPECT_EQ(prices, expect);
  EXPECT_EQ(outLines().back(), host() + "上一共有7个在售饰品");
}

TEST(BuffPriceKeys, EveryIdCountsAndIdsThatRunTogetherAreNotOneKey) {
  // Keys whose ids give the same characters one after another, an id of 255 characters or more, and
  // each id changed alone: every one is its own key, and a price is found only under its own key.
  const std::string longId(300, '7');
  std::vector<Asset> keys = {buffKey("1", "23", "4"),   buffKey("12", "3", "4"),        buffKey("123", "", "4"),
                             buffKey(longId, "1", "0"), buffKey(longId + "1", "", "0"), buffKey("", "", "")};
  for (const char* field : {"AppID", "AssetID", "ClassID", "InstanceID", "ContextID"}) {
    Asset k = buffKey("9", "9", "9");
    std::string& id = std::string(field) == "AppID"        ? k.AppID
                      : std::string(field) == "AssetID"    ? k.AssetID
                      : std::string(field) == "ClassID"    ? k.ClassID
                      : std::string(field) == "InstanceID" ? k.InstanceID
                                                           : k.ContextID;
    id += "0";
    keys.push_back(k);
  }
  BuffPrices prices;
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(prices.set(keys[i], static_cast<double>(i))) << i;
  EXPECT_FALSE(prices.set(keys[0], 100)) << "the same key again replaces its price";
  ASSERT_EQ(prices.size(), keys.size());
  EXPECT_EQ(prices.find(buffKey("9", "9", "9")), std::nullopt);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(prices.find(keys[i]), static_cast<double>(i)) << i;
  // A price taken leaves the map; the others stay.
  EXPECT_EQ(prices.take(keys[0]), 100.0);
  EXPECT_EQ(prices.take(keys[0]), std::nullopt);
  EXPECT_EQ(prices.size(), keys.size() - 1);
}

TEST_F(BuffSaleTest, AReplyThatIsNotTheOrderListEndsThePagingWithWhatItHas) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {200, R"({"code":"Login Required","error":"请先登录","data":null})"},
      {500, "<html><body>502 Bad Gateway</body></html>"},
      {200, ""},
      {200, R"({"code":"OK","data":{"items":"none","total_count":"2.0"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    freshRun();
    current().settings.interval = 1;
    sleeps.clear();
    const std::size_t before = srv.requests().size();
    srv.onRequest([&](const Request& req, Response& res) {
      res.status = c.status;
      res.body = c.body;
      if (queryNumber(req.target, "page_num") > 5) res.wire = Response::Wire::Drop;  // bounds a runaway loop
    });
    ASSERT_TRUE(run([this] { getBuffOnSellStage(); }));
    EXPECT_EQ(srv.requests().size(), before + 1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(outLines().back(), host() + fmt::format("上一共有{}个在售饰品", current().tally.buffOnSaleCount));
  }
  // The last case's "items" is one string, a list of one element, counted with an empty key; its
  // total "2.0" reads as 0.
  EXPECT_EQ(current().tally.buffOnSaleCount, 1);
}

TEST_F(BuffSaleTest, ARequestThatCannotBeSentStopsWithoutRetrying) {
  current().settings.interval = 1;
  srv.onRequest([](const Request&, Response& res) { res.wire = Response::Wire::Drop; });

  EXPECT_FALSE(run([this] { getBuffOnSellStage(); }));

  EXPECT_EQ(srv.requests().size(), 1u);  // buffClient repeats nothing
  EXPECT_TRUE(sleeps.empty());
  expectSendFailure("开始获取buff第1页数据\n请求buff在售订单出错，错误信息:Get \"" + srv.origin() + buffPagePath(1) +
                    "\": ");
  EXPECT_EQ(current().tally.buffOnSaleCount, 0);
}

}  // namespace

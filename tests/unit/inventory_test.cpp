// uuInventory against a local HTTPS server scripted as Youpin: the key of each item, the decision
// table, the price rule, the quota count and matched value, paging, and requests that fail.
#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "pricing_fixtures.h"
#include "run/price_memory.h"
#include "stages/inventory.h"

using namespace pricingtest;
using testsupport::Request;
using testsupport::Response;

namespace {

std::string show(const ItemInfo& i) {
  return fmt::format("asset {} template {} remark [{}] charge {} price {} lease {} sold {}", i.AssetID,
                     i.CommodityTemplateID, i.Remark, i.Charge, i.Price, i.IsCanLease, i.IsCanSold);
}
std::string show(const SellItem& i) {
  return fmt::format("template {} id {} charge {} price {} lease {} sold {} remark [{}]", i.CommodityTemplateID, i.ID,
                     i.Charge, i.Price, i.IsCanLease, i.IsCanSold, i.Remark);
}
template <typename T>
std::vector<std::string> showAll(const std::vector<T>& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(show(x));
  return out;
}

constexpr std::int64_t kClass = 520025252;

class InventoryTest : public MarketStageTest {
 protected:
  void price(std::int64_t assetId, double buffPrice) {
    prices[buffKey(std::to_string(assetId), std::to_string(kClass), "0")] = buffPrice;
  }
};

TEST_F(InventoryTest, EveryDecisionRowOnOnePage) {
  current().settings.ratio = 0.97;
  current().settings.remarkText = "自动上架";
  price(1001, 12.5);  // 12.125 -> 12.13
  price(1002, 100);   // 97
  price(1003, 19.9);  // 19.303 -> 19.3
  price(1004, 10);    // 9.7
  price(1005, 8);     // 7.76
  price(1007, 1);     // 0.97
  price(1008, 0);     // no price on Buff
  price(1009, std::numeric_limits<double>::quiet_NaN());
  price(1010, 0.005);  // rounds to 0
  price(1011, -5);
  price(1012, 2);                                                         // 1.94
  prices[buffKey("9007199254740993", std::to_string(kClass), "0")] = 50;  // 48.5
  Asset otherInstance = buffKey("1006", std::to_string(kClass), "188530139");
  prices[otherInstance] = 30;

  const std::vector<std::string> items = {
      // Not on sale, although the status text says so: listed.
      uuItem({1001, kClass, 0, 0, "出售中", 9001, 42}),
      // On sale by its status text alone: re-priced.
      uuItem({1002, kClass, 0, 5, "出售中", 9002, 43}),
      // On sale by its status: re-priced.
      uuItem({1003, kClass, 0, 10, "", 9003, 44}),
      // Any other status: a line, nothing sent, but counted.
      uuItem({1004, kClass, 0, 3, "冷却中", 9004, 45}),
      R"({"SteamAssetID":1005,"ClassId":520025252,"InstanceId":0,"Status":3,"StatusInfo":7,"CommodityId":9005,"TemplateInfo":{"Id":46}})",
      // Buff sells this asset with another instance id: no match, nothing happens.
      uuItem({1006, kClass, 0, 0, "", 9006, 47}),
      // No status at all reads as 0; ids given as strings are read as integers.
      R"({"SteamAssetID":"1007","ClassId":"520025252","InstanceId":"0","CommodityId":9007,"TemplateInfo":{"Id":48}})",
      // Prices that would give the item away.
      uuItem({1008, kClass, 0, 0, "", 9008, 49}),
      uuItem({1009, kClass, 0, 10, "出售中", 9009, 50}),
      uuItem({1010, kClass, 0, 0, "", 9010, 51}),
      // Nothing is sent for another status, so its price is no danger: its own line, and counted.
      uuItem({1011, kClass, 0, 3, "冷却中", 9011, 52}),
      // An asset id beyond 2^53 keeps every digit.
      uuItem({9007199254740993, kClass, 0, 0, "", 9012, 53}),
      // Leading zeros are not part of the key.
      R"({"SteamAssetID":"01012","ClassId":520025252,"InstanceId":0,"Status":10,"CommodityId":9013,"TemplateInfo":{"Id":54}})",
  };
  srv.onRequest([&](const Request&, Response& res) { res.body = uuPage(13, items); });

  ASSERT_TRUE(run([this] { uuInventoryStage(); }));

  EXPECT_EQ(wire(), std::vector<std::string>{"GET " + uuPagePath(1)});
  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "开始获取悠悠有品第1页数据",
                            "status:3 statusInfo:冷却中",
                            "status:3 statusInfo:",
                            "饰品(资产ID:1008)的buff价格为0，算出的新价格0不是大于0的有效价格，不上架也不改价",
                            "饰品(资产ID:1009)的buff价格为nan，算出的新价格nan不是大于0的有效价格，不上架也不改价",
                            "饰品(资产ID:1010)的buff价格为0.005，算出的新价格0不是大于0的有效价格，不上架也不改价",
                            "status:3 statusInfo:冷却中",
                        }));
  EXPECT_EQ(showAll(current().matches.sellItems),
            (std::vector<std::string>{
                show(ItemInfo{1001, 42, "自动上架", 12.13, 12.13, false, true}),
                show(ItemInfo{1007, 48, "自动上架", 0.97, 0.97, false, true}),
                show(ItemInfo{9007199254740993, 53, "自动上架", 48.5, 48.5, false, true}),
            }));
  EXPECT_EQ(showAll(current().matches.changeItems), (std::vector<std::string>{
                                                        show(SellItem{9002, 9002, 97, 97, false, true, "自动上架"}),
                                                        show(SellItem{9003, 9003, 19.3, 19.3, false, true, "自动上架"}),
                                                        show(SellItem{9013, 9013, 1.94, 1.94, false, true, "自动上架"}),
                                                    }));
  // Every match to send with a usable price counts, and every status row that sends nothing.
  EXPECT_EQ(current().tally.quotaCount, 9);
  EXPECT_EQ(current().tally.matchedValue, 12.13 + 97 + 19.3 + 9.7 + 7.76 + 0.97 + -4.85 + 48.5 + 1.94);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(InventoryTest, AFloorLeavesAloneTheMatchesBelowItAndCountsThemNowhere) {
  current().settings.ratio = 1;
  current().settings.minPrice = 10;
  price(2001, 9.99);   // below: left alone
  price(2002, 10);     // exactly at the floor: sent
  price(2003, 10.01);  // above: sent
  price(2004, 3);      // below, on sale: not re-priced either
  price(2005, 0);      // not above 0: the older guard speaks, not the floor
  price(2006, 3);      // below, but in another state: nothing is sent, so it takes its status row
  srv.onRequest([](const Request&, Response& res) {
    res.body =
        uuPage(6, {uuItem({2001, kClass, 0, 0, "", 0, 71}), uuItem({2002, kClass, 0, 0, "", 0, 72}),
                   uuItem({2003, kClass, 0, 10, "出售中", 9003, 73}), uuItem({2004, kClass, 0, 10, "出售中", 9004, 74}),
                   uuItem({2005, kClass, 0, 0, "", 0, 75}), uuItem({2006, kClass, 0, 7, "冷却中", 9006, 76})});
  });

  ASSERT_TRUE(run([this] { uuInventoryStage(); }));

  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "开始获取悠悠有品第1页数据",
                            "饰品(资产ID:2001)的新价格9.99低于设置的最低价格10，不上架也不改价",
                            "饰品(资产ID:2004)的新价格3低于设置的最低价格10，不上架也不改价",
                            "饰品(资产ID:2005)的buff价格为0，算出的新价格0不是大于0的有效价格，不上架也不改价",
                            "status:7 statusInfo:冷却中",
                        }));
  EXPECT_EQ(showAll(current().matches.sellItems),
            std::vector<std::string>{show(ItemInfo{2002, 72, "", 10, 10, false, true})});
  EXPECT_EQ(showAll(current().matches.changeItems),
            std::vector<std::string>{show(SellItem{9003, 9003, 10.01, 10.01, false, true, ""})});
  EXPECT_EQ(current().tally.quotaCount, 3);
  EXPECT_EQ(current().tally.matchedValue, 10 + 10.01 + 3);

  // Every match has its row, with the name the inventory gives, beside the work list it went to.
  auto rowsOf = [](std::span<const MatchRow> rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(fmt::format("{} {} {} {} {} {} {} {}", r.seq, r.assetId, r.templateId, r.commodityId, r.name,
                                r.buffPrice, r.newPrice, r.action));
    return out;
  };
  EXPECT_EQ(rowsOf(current().report.rows(RowList::Sell)), std::vector<std::string>{"1 2002 72 0 AK-47 10 10 上架"});
  EXPECT_EQ(rowsOf(current().report.rows(RowList::Change)),
            std::vector<std::string>{"2 2003 73 9003 AK-47 10.01 10.01 改价"});
  EXPECT_EQ(rowsOf(current().report.rows(RowList::Skipped)),
            (std::vector<std::string>{"0 2001 71 0 AK-47 9.99 9.99 不处理：新价格低于最低价格10",
                                      "3 2004 74 9004 AK-47 3 3 不处理：新价格低于最低价格10",
                                      "4 2005 75 0 AK-47 0 0 不处理：新价格不是大于0的有效价格",
                                      "5 2006 76 9006 AK-47 3 3 不处理：状态7（冷却中）"}));
}

TEST_F(InventoryTest, TheGuardHoldsSuddenCutsFromThePricesThisProgramSetAfterTheOtherGuards) {
  current().settings.ratio = 1;
  current().settings.minPrice = 5;
  current().settings.maxDrop = 30;
  const std::int64_t today = dayNumber(2026, 12, 16);
  dir.write(std::string(kPriceMemoryPath), priceBookText(
                                               {
                                                   {3001, {100, today}},  // down 20%: re-priced
                                                   {3002, {500, today}},  // down 90%: held
                                                   {3003, {20, today}},   // up: re-priced
                                                   {3005, {100, today}},  // no usable price: that guard speaks
                                                   {3006, {100, today}},  // below the floor: the floor speaks
                                                   {3007, {100, today}},  // another state: nothing is sent
                                                   {3008, {10, today}},   // down exactly 30%: listed
                                               },
                                               today));
  price(3001, 80);
  price(3002, 50);
  price(3003, 25);
  price(3004, 6);  // never set by this program: listed, however low
  price(3005, 0);
  price(3006, 4);
  price(3007, 1);
  price(3008, 7);
  srv.onRequest([](const Request&, Response& res) {
    res.body =
        uuPage(8, {uuItem({3001, kClass, 0, 10, "出售中", 9001, 81}), uuItem({3002, kClass, 0, 10, "", 9002, 82}),
                   uuItem({3003, kClass, 0, 10, "", 9003, 83}), uuItem({3004, kClass, 0, 0, "", 0, 84}),
                   uuItem({3005, kClass, 0, 0, "", 0, 85}), uuItem({3006, kClass, 0, 0, "", 0, 86}),
                   uuItem({3007, kClass, 0, 3, "冷却中", 9007, 87}), uuItem({3008, kClass, 0, 0, "", 0, 88})});
  });

  // The driver reads the price memory just before the stage.
  ASSERT_TRUE(run([&] { current().priceMemory = loadPriceMemory(current().settings, today, 0); }));
  ASSERT_TRUE(run([this] { uuInventoryStage(); }));

  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "开始获取悠悠有品第1页数据",
                            "饰品(资产ID:3002)的新价格50比上次设置的价格500低90%，超过maxDrop 30%，不上架也不改价",
                            "饰品(资产ID:3005)的buff价格为0，算出的新价格0不是大于0的有效价格，不上架也不改价",
                            "饰品(资产ID:3006)的新价格4低于设置的最低价格5，不上架也不改价",
                            "status:3 statusInfo:冷却中",
                        }));
  EXPECT_EQ(showAll(current().matches.changeItems), (std::vector<std::string>{
                                                        show(SellItem{9001, 9001, 80, 80, false, true, ""}),
                                                        show(SellItem{9003, 9003, 25, 25, false, true, ""}),
                                                    }));
  EXPECT_EQ(showAll(current().matches.sellItems), (std::vector<std::string>{
                                                      show(ItemInfo{3004, 84, "", 6, 6, false, true}),
                                                      show(ItemInfo{3008, 88, "", 7, 7, false, true}),
                                                  }));
  std::vector<std::string> skipped;
  for (const MatchRow& r : current().report.rows(RowList::Skipped))
    skipped.push_back(fmt::format("{} {}", r.assetId, r.action));
  EXPECT_EQ(skipped, (std::vector<std::string>{"3002 不处理：新价格比上次设置的价格500低90%，超过maxDrop 30%",
                                               "3005 不处理：新价格不是大于0的有效价格",
                                               "3006 不处理：新价格低于最低价格5", "3007 不处理：状态3（冷却中）"}));
  // The held match counts nowhere, like the floor's.
  EXPECT_EQ(current().tally.quotaCount, 5);
  EXPECT_EQ(current().tally.matchedValue, 80 + 25 + 6 + 1 + 7);
  EXPECT_EQ(current().tally.heldByGuardCount, 1);
}

// The report's last column names a price this program is known to have set: not one sent whose reply
// was never recorded, nor one of a listing taken off sale since.
TEST_F(InventoryTest, TheLastPriceSetIsOnlyOneThatIsKnownToHaveBeenSet) {
  current().settings.ratio = 1;
  current().settings.maxDrop = 90;
  const std::int64_t today = dayNumber(2026, 12, 16);
  dir.write(std::string(kPriceMemoryPath),
            priceBookText(
                {
                    {4001, PriceMemo{.price = 20, .seenDay = today}},                    // set
                    {4002, PriceMemo{.price = 30, .seenDay = today, .pending = 25}},     // sent, no reply recorded
                    {4003, PriceMemo{.price = 40, .seenDay = today, .delisted = 9903}},  // taken off sale since
                },
                today));
  price(4001, 21);
  price(4002, 22);
  price(4003, 23);
  srv.onRequest([](const Request&, Response& res) {
    res.body = uuPage(3, {uuItem({4001, kClass, 0, 10, "出售中", 9901, 81}),
                          uuItem({4002, kClass, 0, 10, "", 9902, 82}), uuItem({4003, kClass, 0, 0, "", 0, 83})});
  });
  ASSERT_TRUE(run([&] { current().priceMemory = loadPriceMemory(current().settings, today, 0); }));
  ASSERT_TRUE(run([this] { uuInventoryStage(); }));
  std::vector<std::string> last;
  for (const RowList list : {RowList::Change, RowList::Sell})
    for (const MatchRow& r : current().report.rows(list))
      last.push_back(fmt::format("{} {}", r.assetId, r.lastSetPrice));
  EXPECT_EQ(last, (std::vector<std::string>{"4001 20", "4002 0", "4003 0"}));
}

TEST_F(InventoryTest, ItemsOnSaleOnYoupinButNoLongerOnBuffAreShownAndNothingElse) {
  const std::vector<std::string> items = {
      uuItem({4001, kClass, 0, 10, "出售中", 9401, 91}),  // on sale, not on Buff
      uuItem({4002, kClass, 0, 0, "", 0, 92}),            // matched: listed
      uuItem({4003, kClass, 0, 5, "出售中", 9403, 93}),   // on sale by its text, not on Buff
      uuItem({4004, kClass, 0, 0, "出售中", 0, 94}),      // status 0 is never on sale
      uuItem({4005, kClass, 0, 3, "冷却中", 9405, 95}),   // another state, not on Buff
      uuItem({4001, kClass, 0, 10, "出售中", 9401, 91}),  // a repeat is noted once
  };
  // The line after the walk: not in a plain run, whose console stays as it was.
  struct Case {
    const char* name;
    double maxDrop;
    bool preview;
    std::int64_t everySeconds;
    bool line;
  } cases[] = {{"plain", 0, false, 0, false},
               {"guard", 30, false, 0, true},
               {"preview", 0, true, 0, true},
               {"rounds", 0, false, 3600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRun();
    current().settings.ratio = 1;
    current().settings.maxDrop = c.maxDrop;
    current().settings.preview = c.preview;
    current().settings.everySeconds = c.everySeconds;
    price(4002, 10);
    srv.onRequest([&items](const Request&, Response& res) { res.body = uuPage(6, items); });
    const std::size_t linesBefore = outLines().size();

    ASSERT_TRUE(run([this] { uuInventoryStage(); }));

    std::vector<std::string> expect = {"开始获取悠悠有品第1页数据"};
    if (c.line) expect.push_back("悠悠有品上有2件在售饰品在Buff上已不在售，程序不会处理它们（详见运行报告）");
    EXPECT_EQ(from(outLines(), linesBefore), expect);
    std::vector<std::string> rows;
    for (const MatchRow& r : current().report.rows(RowList::NotOnBuff))
      rows.push_back(
          fmt::format("{} {} {} {} {} {}", r.seq, r.assetId, r.templateId, r.commodityId, r.action, r.priced));
    EXPECT_EQ(rows, (std::vector<std::string>{"0 4001 91 9401 不处理：悠悠有品在售，但Buff上已不在售 false",
                                              "2 4003 93 9403 不处理：悠悠有品在售，但Buff上已不在售 false"}));
    EXPECT_EQ(current().tally.notOnBuffCount, 2);
    EXPECT_EQ(current().report.rows(RowList::Sell).size(), 1u);
    EXPECT_EQ(current().report.rows(RowList::Sell)[0].seq, 1u);
    EXPECT_TRUE(current().matches.changeItems.empty());
    EXPECT_TRUE(current().report.rows(RowList::Skipped).empty());
    EXPECT_EQ(current().tally.quotaCount, 1);
    EXPECT_EQ(current().tally.matchedValue, 10);
    EXPECT_FALSE(dir.exists("state")) << "no reference was set, nothing to write";
  }
}

TEST_F(InventoryTest, AnEntryIsKnownByItsAssetClassAndInstanceSoARepeatedPageStillEndsThePaging) {
  // Page 1 brings two entries that Buff does not sell. Page 2 brings their asset ids again, each with
  // the class or instance id of a Buff order: other entries, matched (one listed, one with its status
  // line). Page 3 repeats page 2: nothing new, so the paging ends there, whatever the total says.
  current().settings.ratio = 1;
  price(5001, 10);
  prices[buffKey("5002", std::to_string(kClass), "7")] = 20;
  const std::vector<std::string> page1 = {uuItem({5001, 111, 0, 0, "", 0, 61}),
                                          uuItem({5002, kClass, 0, 3, "冷却中", 9502, 62})};
  const std::vector<std::string> page2 = {uuItem({5001, kClass, 0, 0, "", 0, 61}),
                                          uuItem({5002, kClass, 7, 3, "冷却中", 9502, 62})};
  srv.onRequest([&](const Request& req, Response& res) {
    const int page = queryNumber(req.target, "PageIndex");
    if (page > 3) {  // a stage that pages on past the repeat stops here instead of looping
      res.wire = Response::Wire::Drop;
      return;
    }
    res.body = uuPage(1000, page == 1 ? page1 : page2);
  });

  ASSERT_TRUE(run([this] { uuInventoryStage(); }));

  EXPECT_EQ(wire(), (std::vector<std::string>{"GET " + uuPagePath(1), "GET " + uuPagePath(2), "GET " + uuPagePath(3)}));
  EXPECT_EQ(outLines(), (std::vector<std::string>{"开始获取悠悠有品第1页数据", "开始获取悠悠有品第2页数据",
                                                  "status:3 statusInfo:冷却中", "开始获取悠悠有品第3页数据"}));
  EXPECT_EQ(showAll(current().matches.sellItems),
            (std::vector<std::string>{show(ItemInfo{5001, 61, "", 10, 10, false, true})}));
  ASSERT_EQ(current().report.rows(RowList::Skipped).size(), 1u);
  EXPECT_EQ(current().report.rows(RowList::Skipped)[0].assetId, 5002);
  EXPECT_EQ(current().report.rows(RowList::Skipped)[0].action, "不处理：状态3（冷却中）");
  EXPECT_EQ(current().tally.quotaCount, 2);
}

TEST_F(InventoryTest, PricesFollowTheDecimalRule) {
  // Buff price, coefficient, new price: the product is rounded at its shortest decimal text.
  struct Case {
    double buff, ratio, expect;
  } cases[] = {{12.5, 0.97, 12.13}, {2.675, 1, 2.68}, {19.9, 0.95, 18.9}, {100, 0.98, 98}};
  srv.onRequest([](const Request&, Response& res) { res.body = uuPage(1, {uuItem({1, 7, 0, 0, "", 0, 0})}); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buff);
    freshRun();
    current().settings.ratio = c.ratio;
    prices[buffKey("1", "7", "0")] = c.buff;
    ASSERT_TRUE(run([this] { uuInventoryStage(); }));
    ASSERT_EQ(current().matches.sellItems.size(), 1u);
    EXPECT_EQ(current().matches.sellItems[0].Price, c.expect);
    EXPECT_EQ(current().matches.sellItems[0].Charge, c.expect);
    EXPECT_EQ(current().tally.matchedValue, c.expect);
  }
}

TEST_F(InventoryTest, PagesUntilTheTotalWithAPauseBetweenPagesOnly) {
  struct Case {
    int items;
    int total;
    int pages;
  } cases[] = {{0, 0, 1}, {100, 100, 1}, {101, 101, 2}, {250, 250, 3}, {150, 300, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    freshRun();
    current().settings.interval = 1;
    current().settings.ratio = 1;
    prices[buffKey("1", "7", "0")] = 5;  // the first item of the inventory
    sleeps.clear();
    const std::size_t requestsBefore = srv.requests().size();
    const std::size_t linesBefore = outLines().size();
    srv.onRequest([c](const Request& req, Response& res) {
      int page = queryNumber(req.target, "PageIndex");
      if (page > 5) {  // a stage that pages on past the end stops here instead of looping
        res.wire = Response::Wire::Drop;
        return;
      }
      std::vector<std::string> items;
      for (int i = (page - 1) * 100 + 1; i <= c.items && i <= page * 100; ++i)
        items.push_back(uuItem({i, 7, 0, 0, "", i, 1}));
      res.body = uuPage(c.total, items);
    });

    ASSERT_TRUE(run([this] { uuInventoryStage(); }));

    std::vector<std::string> expectWire, expectLines;
    for (int p = 1; p <= c.pages; ++p) {
      expectWire.push_back("GET " + uuPagePath(p));
      expectLines.push_back(fmt::format("开始获取悠悠有品第{}页数据", p));
    }
    EXPECT_EQ(from(wire(), requestsBefore), expectWire);
    EXPECT_EQ(from(outLines(), linesBefore), expectLines);  // nothing printed at the end
    EXPECT_EQ(pauseSeconds(), std::vector<std::int64_t>(static_cast<std::size_t>(c.pages - 1), 1));
    EXPECT_EQ(current().tally.quotaCount, c.items > 0 ? 1 : 0);
  }
}

TEST_F(InventoryTest, PagingEndsWhereTheFirstPagesTotalRunsOut) {
  // New items on every page, and from page 2 on a total that keeps the paging going: the first
  // page's 150 allow its two pages and two more.
  current().settings.interval = 1;
  current().settings.ratio = 1;
  prices[buffKey("1", "7", "0")] = 5;
  srv.onRequest([](const Request& req, Response& res) {
    int page = queryNumber(req.target, "PageIndex");
    if (page > 60) {  // a stage that pages on without end stops here instead of looping
      res.wire = Response::Wire::Drop;
      return;
    }
    std::vector<std::string> items;
    for (int i = (page - 1) * 100 + 1; i <= page * 100; ++i) items.push_back(uuItem({i, 7, 0, 0, "", i, 1}));
    res.body = uuPage(page == 1 ? 150 : 1'000'000'000'000, items);
  });

  ASSERT_TRUE(run([this] { uuInventoryStage(); }));

  std::vector<std::string> expectWire, expectLines;
  for (int p = 1; p <= 4; ++p) {
    expectWire.push_back("GET " + uuPagePath(p));
    expectLines.push_back(fmt::format("开始获取悠悠有品第{}页数据", p));
  }
  expectLines.push_back("市场返回的总数与实际页数不符，已读取4页，停止翻页");
  EXPECT_EQ(wire(), expectWire);
  EXPECT_EQ(outLines(), expectLines);
  EXPECT_EQ(pauseSeconds(), (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_EQ(current().matches.sellItems.size(), 1u);
  EXPECT_EQ(current().tally.outcome, Outcome::ListReadInPart) << "the inventory was read only in part";
  EXPECT_EQ(exitCodeOf(current().tally.outcome), 3);
}

TEST_F(InventoryTest, AnErrorStatusThatOutlastsTheRetriesIsReadLikeAnyReply) {
  giveYoupinRetries();
  current().settings.ratio = 1;
  prices[buffKey("1", "7", "0")] = 5;
  srv.onRequest([](const Request&, Response& res) {
    res.status = 503;
    res.body = uuPage(1, {uuItem({1, 7, 0, 0, "", 11, 12})});
  });

  ASSERT_TRUE(run([this] { uuInventoryStage(); }));

  EXPECT_EQ(srv.requests().size(), 4u);
  EXPECT_EQ(sleeps.size(), 3u);  // the retry waits, no page pause
  ASSERT_EQ(current().matches.sellItems.size(), 1u);
  EXPECT_EQ(current().matches.sellItems[0].AssetID, 1);
}

TEST_F(InventoryTest, ARequestThatCannotBeSentStopsAfterTheRetries) {
  giveYoupinRetries();
  srv.onRequest([](const Request&, Response& res) { res.wire = Response::Wire::Drop; });

  EXPECT_FALSE(run([this] { uuInventoryStage(); }));

  EXPECT_EQ(wire(), std::vector<std::string>(4, "GET " + uuPagePath(1)));
  ASSERT_EQ(sleeps.size(), 3u);
  EXPECT_GE(sleeps[0], 5s);
  EXPECT_LT(sleeps[0], 10s);
  expectSendFailure("开始获取悠悠有品第1页数据\n请求悠悠有品在售订单出错，错误信息:Get \"" + srv.origin() +
                    uuPagePath(1) + "\": ");
}

}  // namespace

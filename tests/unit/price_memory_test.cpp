// The price memory of the guard: the file's text and dates, the guard's arithmetic, and what the batch
// stages leave in state/prices.json as their replies are judged, a preview and a damaged file included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "driver/notifications.h"
#include "market/notify.h"
#include "pricing_fixtures.h"
#include "run/price_memory.h"
#include "stages/change_market.h"
#include "stages/inventory.h"
#include "stages/on_market.h"
#include "stages/preview.h"

using namespace pricingtest;
using testsupport::Request;
using testsupport::Response;
namespace fs = std::filesystem;

namespace {

const std::int64_t kToday = dayNumber(2026, 12, 16);
// Noon of that day, UTC: the moment the run takes for now.
const std::int64_t kNow = kToday * 86400 + 12 * 3600;

// The row of an item a batch sent at `price`.
MatchRow sent(std::int64_t asset, double price) {
  return MatchRow{.seq = 0,
                  .assetId = asset,
                  .templateId = 42,
                  .commodityId = 0,
                  .name = "",
                  .buffPrice = price,
                  .newPrice = price,
                  .action = "上架"};
}

std::string show(const PriceBook& book) {
  std::string out;
  for (const auto& [asset, memo] : book) {
    out += fmt::format("{}={}@{}{}", asset, memo.price, dayText(memo.seenDay), memo.held ? " held" : "");
    // A recorded listing: its commodity id and when its price was set, in seconds from kNow.
    if (memo.commodityId != 0 || memo.setAt != 0)
      out += fmt::format(" on {} at {:+}", memo.commodityId, memo.setAt - kNow);
    // A price sent whose reply was never recorded.
    if (memo.pending > 0) out += fmt::format(" pending {}", memo.pending);
    out += ' ';
  }
  return out;
}

TEST(PriceFile, WhatIsWrittenReadsBackWithoutTheEntriesNoRunHasSeenFor60Days) {
  const PriceBook book = {
      {31234567890, {12.13, kToday}},    {9007199254740993, {500, kToday - 59}},  // the last day it is kept
      {7, {0.01, kToday - 60}},                                                   // not seen for 60 days: left out
      {8, {99.5, kToday - 400}},         {9223372036854775807, {1999.99, kToday + 3}},  // a clock set back: kept
      {31234567891, {95, kToday, true}},                                                // held by the guard
  };
  const std::string text = priceBookText(book, kToday);
  EXPECT_EQ(text,
            "{\"version\":1,\"prices\":[\n"
            "{\"asset\":\"31234567890\",\"price\":12.13,\"seen\":\"2026-12-16\"},\n"
            "{\"asset\":\"31234567891\",\"price\":95,\"seen\":\"2026-12-16\",\"held\":true},\n"
            "{\"asset\":\"9007199254740993\",\"price\":500,\"seen\":\"2026-10-18\"},\n"
            "{\"asset\":\"9223372036854775807\",\"price\":1999.99,\"seen\":\"2026-12-19\"}\n"
            "]}\n");
  const tl::expected<PriceBook, std::string> back = parsePriceBook(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(show(*back),
            "31234567890=12.13@2026-12-16 31234567891=95@2026-12-16 held 9007199254740993=500@2026-10-18 "
            "9223372036854775807=1999.99@2026-12-19 ");
  EXPECT_EQ(priceBookText({}, kToday), "{\"version\":1,\"prices\":[\n]}\n");
  const tl::expected<PriceBook, std::string> empty = parsePriceBook(priceBookText({}, kToday));
  EXPECT_TRUE(empty) << empty.error();
}

TEST(PriceFile, AListingIsWrittenOnlyWhenRecordedAndAnyOtherReadsAsNone) {
  PriceBook book = {{1, {8.5, kToday}}, {2, {3, kToday, true}}};
  book[1].commodityId = 900000001;
  book[1].setAt = kNow;
  const std::string text = priceBookText(book, kToday);
  EXPECT_EQ(text, fmt::format("{{\"version\":1,\"prices\":[\n"
                              "{{\"asset\":\"1\",\"price\":8.5,\"seen\":\"2026-12-16\",\"commodity\":\"900000001\","
                              "\"setAt\":{}}},\n"
                              "{{\"asset\":\"2\",\"price\":3,\"seen\":\"2026-12-16\",\"held\":true}}\n"
                              "]}}\n",
                              kNow));
  const tl::expected<PriceBook, std::string> back = parsePriceBook(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(show(*back), "1=8.5@2026-12-16 on 900000001 at +0 2=3@2026-12-16 held ");

  // A file of an earlier version has no listing; a listing that does not read is none. The entry
  // itself reads either way: its reference stays.
  auto entry = [](std::string_view more) {
    return fmt::format(R"({{"version":1,"prices":[{{"asset":"1","price":8.5,"seen":"2026-12-16"{}}}]}})", more);
  };
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {entry(""), "1=8.5@2026-12-16 "},
      {entry(fmt::format(R"(,"commodity":"7","setAt":{})", kNow - 5)), "1=8.5@2026-12-16 on 7 at -5 "},
      {entry(fmt::format(R"(,"setAt":{},"commodity":"7")", kNow)), "1=8.5@2026-12-16 on 7 at +0 "},
      {entry(R"(,"commodity":"7")"), "1=8.5@2026-12-16 "},
      {entry(fmt::format(R"(,"setAt":{})", kNow)), "1=8.5@2026-12-16 "},
      {entry(fmt::format(R"(,"commodity":7,"setAt":{})", kNow)), "1=8.5@2026-12-16 "},
      {entry(fmt::format(R"(,"commodity":"0","setAt":{})", kNow)), "1=8.5@2026-12-16 "},
      {entry(fmt::format(R"(,"commodity":"07","setAt":{})", kNow)), "1=8.5@2026-12-16 "},
      {entry(R"(,"commodity":"7","setAt":"1765886400")"), "1=8.5@2026-12-16 "},
      {entry(R"(,"commodity":"7","setAt":-1)"), "1=8.5@2026-12-16 "},
      {entry(R"(,"commodity":"7","setAt":1.5)"), "1=8.5@2026-12-16 "},
      {entry(R"(,"commodity":"7","setAt":1e9)"), "1=8.5@2026-12-16 "},
      {entry(R"(,"commodity":"7","setAt":99999999999999999999)"), "1=8.5@2026-12-16 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const tl::expected<PriceBook, std::string> read = parsePriceBook(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(show(*read), c.shown);
  }
}

TEST(PriceFile, AFileCutOffAnywhereNeverReads) {
  const std::string text = priceBookText(
      {{1001, {12.13, kToday}}, {1002, {500, kToday}}, {1003, {0.5, kToday - 1}}, {1004, {20, kToday}}}, kToday);
  const std::size_t lastBrace = text.rfind('}');
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(text.substr(0, cut));
    const tl::expected<PriceBook, std::string> book = parsePriceBook(text.substr(0, cut));
    if (cut <= lastBrace) {
      ASSERT_FALSE(book);
      EXPECT_FALSE(book.error().empty());
    } else {
      EXPECT_TRUE(book) << book.error();  // only the final line feed is missing
    }
  }
}

TEST(PriceFile, AnythingElseIsRefusedWithAReason) {
  auto entry = [](std::string_view fields) { return fmt::format("{{\"version\":1,\"prices\":[{}]}}", fields); };
  struct Case {
    std::string text;
    const char* reason;  // empty: reads
  } cases[] = {
      {"", "不是完整的JSON对象"},
      {"prices", "不是完整的JSON对象"},
      {"[]", "不是完整的JSON对象"},
      {"{\"version\":1,\"prices\":[]} {}", "JSON对象之后还有其他内容"},
      {"{\"version\":2,\"prices\":[]}", "version不是1"},
      {"{\"version\":\"1\",\"prices\":[]}", "version不是1"},
      {"{\"prices\":[]}", "version不是1"},
      {"{\"version\":1,\"prices\":{}}", "prices不是完整的列表"},
      {"{\"version\":1}", "prices不是完整的列表"},
      {entry(R"({"asset":"1","price":1,"seen":"2026-12-16"},7)"), "第2条价格记录无效"},
      {entry(R"({"asset":1,"price":1,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"01","price":1,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"0","price":1,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"12a","price":1,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"9223372036854775808","price":1,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":0,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":-5,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":"12","seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":true,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":1e999,"seen":"2026-12-16"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":1})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":1,"seen":"2026-02-29"})"), "第1条价格记录无效"},
      {entry(R"({"asset":"1","price":1,"seen":"2026-1-16"})"), "第1条价格记录无效"},
      // What an editor may do to the file: a byte-order mark, other spacing, the members reordered.
      {"\xEF\xBB\xBF" + entry(R"({"asset":"1","price":1,"seen":"2024-02-29"})"), ""},
      {"\r\n{ \"prices\" : [ { \"seen\" : \"2026-12-16\", \"price\" : 3.5, \"asset\" : \"2\" } ], \"version\" : 1 "
       "}\r\n",
       ""},
      // A member the reader does not know is passed over: what a program that knows no held mark does
      // with one. A held mark that is not true is no mark.
      {entry(R"({"asset":"1","price":1,"seen":"2026-12-16","note":{"x":[1]}})"), ""},
      {entry(R"({"asset":"1","price":1,"seen":"2026-12-16","held":false})"), ""},
      {entry(R"({"asset":"1","price":1,"seen":"2026-12-16","held":1})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const tl::expected<PriceBook, std::string> book = parsePriceBook(c.text);
    EXPECT_EQ(book.has_value(), std::string(c.reason).empty());
    if (!book) {
      EXPECT_EQ(book.error(), c.reason);
    }
  }
}

TEST(Days, DayNumbersAndDatesAgree) {
  EXPECT_EQ(dayNumber(1970, 1, 1), 0);
  EXPECT_EQ(dayNumber(2000, 3, 1) - dayNumber(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(dayNumber(2100, 3, 1) - dayNumber(2100, 2, 28), 1);  // 2100 is not
  EXPECT_EQ(dayNumber(2027, 1, 1) - dayNumber(2026, 12, 31), 1);
  for (std::int64_t day = dayNumber(1999, 12, 1); day < dayNumber(2030, 1, 1); ++day) {
    const std::string text = dayText(day);
    ASSERT_EQ(parseDay(text), std::optional<std::int64_t>(day)) << text;
  }
  EXPECT_EQ(parseDay("2024-02-29"), std::optional<std::int64_t>(dayNumber(2024, 2, 29)));
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "1969-12-31", "2026/12/16",
                          "2026-12-16 ", "２０２６-12-16", ""})
    EXPECT_EQ(parseDay(bad), std::nullopt) << bad;
}

TEST(Guard, DropsAreMeasuredInWholeFenAndOnlyMoreThanTheLimitIsHeld) {
  struct Case {
    double reference, price, maxDrop;
    bool held;
    const char* shown;  // the drop as the messages show it
  } cases[] = {
      {500, 50, 30, true, "90"},
      {100, 70, 30, false, "30"},  // exactly the limit passes
      {100, 69.99, 30, true, "30.01"},
      {12.13, 8.49, 30, true, "30.01"},   // 30.008...%
      {300, 209.99, 30, true, "30.003"},  // two decimals would say 30: more are shown
      {1000, 667, 33.3, false, "33.3"},   // a limit with decimals, met exactly
      {1000, 666.99, 33.3, true, "33.301"},
      {0.3, 0.15, 50, false, "50"},
      {0.7, 0.63, 10, false, "10"},
      {20, 25, 30, false, "-25"},  // a rise
      {80, 80, 1, false, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} with {}", c.reference, c.price, c.maxDrop));
    EXPECT_EQ(heldByGuard(c.reference, c.price, c.maxDrop), c.held);
    EXPECT_EQ(percentText(dropPercent(c.reference, c.price), c.maxDrop), c.shown);
  }
}

// ---- In a run: what the batch stages leave in the file ----

class Memory : public MarketStageTest {
 protected:
  // The day the run takes for today.
  std::int64_t day = kToday;
  // The moment the run takes for now (seconds since 1970).
  std::int64_t now = kNow;
  // The memory read as the driver reads it before the inventory walk.
  void load() { current().priceMemory = loadPriceMemory(current().settings, day, now); }
  std::string file() const { return dir.read(std::string(kPriceMemoryPath)); }
  bool fileExists() const { return dir.exists(std::string(kPriceMemoryPath)); }
  // The entries of the file as "asset=price@date", or "unreadable".
  std::string entries() const {
    const tl::expected<PriceBook, std::string> book = parsePriceBook(file());
    return book ? show(*book) : "unreadable: " + book.error();
  }
  std::string today() const { return dayText(current().priceMemory.today); }
  // n matched items of one action, from asset `first` on, at `price` each, as uuInventory leaves them.
  void match(std::int64_t first, std::size_t n, bool reprice, double price) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t asset = first + static_cast<std::int64_t>(i);
      MatchRow r{.seq = 0,
                 .assetId = asset,
                 .templateId = 42,
                 .commodityId = reprice ? 9000 + asset : 0,
                 .name = "",
                 .buffPrice = price,
                 .newPrice = price,
                 .action = reprice ? "改价" : "上架"};
      if (reprice) {
        current().matches.changeItems.push_back(SellItem{r.commodityId, r.commodityId, price, price, false, true, ""});
        current().report.add(RowList::Change, r);
      } else {
        current().matches.sellItems.push_back(ItemInfo{asset, 42, "", price, price, false, true});
        current().report.add(RowList::Sell, r);
      }
      current().tally.quotaCount += 1;
    }
  }
  void guarded(bool preview = false) {
    current().settings.maxDrop = 30;
    current().settings.maxCount = 1000;
    current().listingKey = "k";
    current().settings.preview = preview;
  }
};

TEST_F(Memory, ABatchDoneWholeRecordsItsPricesAndAFailedOneRecordsNothing) {
  guarded();
  dir.write(std::string(kPriceMemoryPath),
            priceBookText({{1, {100, kToday}}, {3000, {7, dayNumber(2020, 1, 1)}}}, dayNumber(2020, 1, 1)));
  ASSERT_TRUE(run([this] { load(); }));
  EXPECT_TRUE(out().empty()) << out();
  match(1, 1, true, 80);     // re-priced in full
  match(100, 51, false, 5);  // listed: batch 1 partly (1 asset gone), batch 2 refused
  srv.onRequest([](const Request& req, Response& res) {
    if (req.method == "PUT")
      res.body = R"({"Msg":"改价成功"})";
    else if (req.body.find("\"assetId\":150,") != std::string::npos)
      res.body = R"({"Msg":"系统繁忙","error":"busy"})";
    else
      res.body = R"({"Msg":"部分饰品库存不存在，成功49件"})";
  });
  const bool returned = run([this] {
    changeMarketOn(current());
    onMarketOn(current());
  });
  EXPECT_FALSE(returned) << "the refused batch stops the run";

  // Asset 1 at its new price. The 50 of the partly done batch had no reference and get none (which
  // of them were listed is unknown); asset 150 was refused. Asset 3000, last seen in 2020, is left
  // out at the first write.
  EXPECT_EQ(entries(), "1=80@" + today() + " ");
  EXPECT_FALSE(dir.exists(std::string(kPriceMemoryPath) + ".tmp"));
}

// Three runs with maxDrop 30: run 1 lists asset 1 at 95 and asset 2 at 50; run 2 re-prices them to 76
// and 60, and asset 3 (never set by this program) to 40, in one batch; run 3 prices asset 1 at 57,
// which is 25% below 76 but 40% below 95. Only a batch done whole may make 76 the last price set.
TEST_F(Memory, OnlyABatchDoneWholeLowersAReferenceAndOneThatNamesNoneDoneChangesNothing) {
  struct Case {
    const char* reply;      // Msg of run 2's batch
    const char* afterRun2;  // the file's entries after run 2
    bool heldInRun3;
  } cases[] = {
      {"改价成功", "1=76 2=60 3=40", false},
      // Youpin kept the old prices: nothing changes.
      {"1件库存不存在，0件改价成功", "1=95 2=50", true},
      {"部分饰品库存不存在，改价成功0件", "1=95 2=50", true},
      // Which items were done is unknown: a reference only rises, and asset 3 gets none.
      {"部分饰品库存不存在，改价成功2件", "1=95 2=60", true},
      {"库存不存在", "1=95 2=60", true},
  };
  const std::string kClass = "520025252";
  std::string reprice;
  srv.onRequest([&](const Request& req, Response& res) {
    if (req.method == "POST")
      res.body = R"({"Msg":"成功"})";
    else if (req.method == "PUT")
      res.body = fmt::format(R"({{"Msg":"{}"}})", reprice);
    else
      res.body = uuPage(1, {uuItem({1, 520025252, 0, 10, "出售中", 9001, 42})});
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fs::remove_all(dir.path() / "state");
    reprice = c.reply;
    // The entries, each of them seen today.
    auto undated = [this] {
      std::string text = entries();
      const std::string day = "@" + today();
      for (std::size_t at = text.find(day); at != std::string::npos; at = text.find(day, at))
        text.erase(at, day.size());
      return text;
    };

    freshRun();
    guarded();
    ASSERT_TRUE(run([this] { load(); }));
    match(1, 1, false, 95);
    match(2, 1, false, 50);
    ASSERT_TRUE(run([this] { onMarketOn(current()); }));
    ASSERT_EQ(undated(), "1=95 2=50 ");

    freshRun();
    guarded();
    ASSERT_TRUE(run([this] { load(); }));
    match(1, 1, true, 76);
    match(2, 1, true, 60);
    match(3, 1, true, 40);
    ASSERT_TRUE(run([this] { changeMarketOn(current()); }));
    EXPECT_EQ(undated(), std::string(c.afterRun2) + " ");

    freshRun();
    guarded();
    current().settings.ratio = 1;
    prices[buffKey("1", kClass, "0")] = 57;
    const std::size_t printed = outLines().size();
    ASSERT_TRUE(run([this] {
      load();
      uuInventoryStage();
    }));
    EXPECT_EQ(current().tally.heldByGuardCount, c.heldInRun3 ? 1 : 0);
    EXPECT_EQ(current().matches.changeItems.size(), c.heldInRun3 ? 0u : 1u);
    if (c.heldInRun3) {
      EXPECT_EQ(from(outLines(), printed),
                (std::vector<std::string>{
                    "开始获取悠悠有品第1页数据",
                    "饰品(资产ID:1)的新价格57比上次设置的价格95低40%，超过maxDrop 30%，不上架也不改价"}));
    }
  }
}

// Runs one after another against one price memory, every reference 100 and maxDrop 30: a new price of
// 50 is held, 90 goes through. Each run's notification names the items the guard began to hold.
TEST_F(Memory, AHoldIsNamedOnceUntilTheGuardLetsTheItemGo) {
  struct Run {
    const char* what;
    std::vector<std::pair<std::int64_t, double>> matched;  // asset and new price; no other asset is on sale
    enum { Told, Killed, Unheard } end;                    // told; killed before its notification; no target got it
    const char* named;                                     // the newly held assets, in the walk's order
  } runs[] = {
      {"the guard begins to hold 1 and 2", {{1, 50}, {2, 50}, {3, 90}}, Run::Told, "1 2"},
      {"1 stays held, 2 goes through, 3 is held", {{1, 50}, {2, 90}, {3, 50}}, Run::Told, "3"},
      {"2 is held again", {{1, 50}, {2, 50}, {3, 50}}, Run::Told, "2"},
      {"1 is not on sale: it stays marked", {{2, 50}, {3, 50}}, Run::Told, ""},
      {"1 is back, still held", {{1, 50}}, Run::Told, ""},
      {"1 goes through", {{1, 90}}, Run::Told, ""},
      {"1 is held in a run killed before its notification", {{1, 50}}, Run::Killed, "1"},
      {"so the next run names it", {{1, 50}}, Run::Told, "1"},
      {"and the one after does not", {{1, 50}}, Run::Told, ""},
      {"1 goes through again", {{1, 90}}, Run::Told, ""},
      {"1 is held, and no target gets the message", {{1, 50}}, Run::Unheard, "1"},
      {"so the next run names it again", {{1, 50}}, Run::Told, "1"},
  };
  dir.write(std::string(kPriceMemoryPath),
            priceBookText({{1, {100, kToday}}, {2, {100, kToday}}, {3, {100, kToday}}}, kToday));
  const std::string kClass = "520025252";
  std::vector<std::string> onSale;
  srv.onRequest([&](const Request&, Response& res) { res.body = uuPage(std::ssize(onSale), onSale); });
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    freshRun();
    guarded();
    current().settings.ratio = 1;
    onSale.clear();
    for (const auto& [asset, price] : r.matched) {
      prices[buffKey(std::to_string(asset), kClass, "0")] = price;
      onSale.push_back(uuItem({asset, 520025252, 0, 10, "出售中", 9000 + asset, 42}));
    }
    ASSERT_TRUE(run([this] {
      load();
      uuInventoryStage();
    }));
    std::string named;
    for (const HeldItem& h : current().priceMemory.newlyHeld)
      named += fmt::format("{}{}", named.empty() ? "" : " ", h.assetId);
    EXPECT_EQ(named, r.named);
    if (r.end == Run::Unheard) {
      // An https address on a port where nothing listens: the delivery fails at once.
      current().settings.notifyTargets = {*parseNotifyTarget("https://127.0.0.1:1/hook")};
    }
    if (r.end != Run::Killed) {
      ASSERT_TRUE(run([this] { notifyRun(current(), Outcome::Done); }));
    }
  }
  EXPECT_EQ(entries(), fmt::format("1=100@{0} held 2=100@{0} held 3=100@{0} held ", today()));

  // What the notification names of an item: its name, the last price set, the new price and the drop.
  freshRun();
  guarded();
  current().settings.ratio = 1;
  prices[buffKey("2", kClass, "0")] = 90;
  prices[buffKey("4", kClass, "0")] = 57;
  dir.write(std::string(kPriceMemoryPath), priceBookText({{2, {100, kToday, true}}, {4, {95, kToday}}}, kToday));
  onSale = {uuItem({2, 520025252, 0, 10, "出售中", 9002, 42}), uuItem({4, 520025252, 0, 10, "出售中", 9004, 42})};
  ASSERT_TRUE(run([this] {
    load();
    uuInventoryStage();
  }));
  ASSERT_EQ(current().priceMemory.newlyHeld.size(), 1u);
  const HeldItem& h = current().priceMemory.newlyHeld[0];
  EXPECT_EQ(fmt::format("{} {} {} {} {}", h.assetId, h.name, h.lastPrice, h.newPrice, h.drop), "4 AK-47 95 57 40");
  EXPECT_EQ(entries(), fmt::format("2=100@{0} 4=95@{0} ", today())) << "2 went through: its mark is gone at once";

  // A preview names nothing and marks nothing.
  freshRun();
  guarded(true);
  current().settings.ratio = 1;
  prices[buffKey("4", kClass, "0")] = 57;
  onSale = {uuItem({4, 520025252, 0, 10, "出售中", 9004, 42})};
  ASSERT_TRUE(run([this] {
    load();
    uuInventoryStage();
    notifyRun(current(), Outcome::Done);
  }));
  EXPECT_EQ(current().tally.heldByGuardCount, 1);
  EXPECT_TRUE(current().priceMemory.newlyHeld.empty());
  EXPECT_EQ(entries(), fmt::format("2=100@{0} 4=95@{0} ", today()));
}

TEST_F(Memory, ARunWithTheGuardStartsTheFileEveryRealRunKeepsItAndAPreviewNeverWrites) {
  const std::string earlier = priceBookText({{1, {100, kToday - 5}}}, kToday - 5);
  const std::string damaged = "{\"version\":1,\"prices\":[";
  struct Case {
    const char* name;
    double maxDrop;
    bool preview;
    const char* before;  // the file before the run; nullptr: none
    const char* after;   // the file after it, as entries; nullptr: none; "=": byte for byte as before
  } cases[] = {
      {"the first run with the guard", 30, false, nullptr, "1=50@2026-12-16 "},
      {"a run that never asked for the guard", 0, false, nullptr, nullptr},
      // The seller removed maxDrop for one run to lower a price on purpose: the reference moves too.
      {"a run without the guard after one with it", 0, false, earlier.c_str(), "1=50@2026-12-16 "},
      {"a preview with the guard", 30, true, earlier.c_str(), "="},
      {"a preview without it", 0, true, earlier.c_str(), "="},
      // A broken file is for the next run with the guard to report and set aside.
      {"a run without the guard and a broken file", 0, false, damaged.c_str(), "="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRun();
    fs::remove_all(dir.path() / "state");
    if (c.before != nullptr) dir.write(std::string(kPriceMemoryPath), c.before);
    current().settings.maxDrop = c.maxDrop;
    current().settings.preview = c.preview;
    const std::size_t printed = outLines().size();
    ASSERT_TRUE(run([this] {
      load();
      markSeen(current().priceMemory, 1);
      keepSeen(current().priceMemory);
      rememberPrices(current().priceMemory, std::vector<MatchRow>{sent(1, 50)}, BatchDone::All);
    }));
    EXPECT_EQ(outLines().size(), printed) << "nothing said: " << out();
    if (c.after == nullptr) {
      EXPECT_FALSE(dir.exists("state"));
    } else if (std::string(c.after) == "=") {
      EXPECT_EQ(file(), c.before);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "state"), fs::directory_iterator()), 1);
    } else {
      EXPECT_EQ(entries(), c.after);
    }
  }
}

TEST_F(Memory, TheWalkKeepsTheAssetsItSeesFromExpiring) {
  guarded();
  const std::int64_t old = kToday - 59;  // the last run was 59 days ago
  dir.write(std::string(kPriceMemoryPath), priceBookText({{1, {100, old}}, {2, {200, old}}}, old));
  ASSERT_TRUE(run([this] { load(); }));
  const std::string before = file();
  keepSeen(current().priceMemory);
  EXPECT_EQ(file(), before) << "nothing seen, nothing written";
  markSeen(current().priceMemory, 1);
  markSeen(current().priceMemory, 3);  // no entry: nothing to keep
  keepSeen(current().priceMemory);
  EXPECT_EQ(entries(), "1=100@2026-12-16 2=200@2026-10-18 ");

  // The next day asset 2 has not been seen for 60 days: no reference any more, and the next write
  // leaves it out.
  day = kToday + 1;
  ASSERT_TRUE(run([this] { load(); }));
  EXPECT_EQ(priceReference(current().priceMemory, 1), std::optional<double>(100));
  EXPECT_EQ(priceReference(current().priceMemory, 2), std::nullopt);
  markSeen(current().priceMemory, 1);
  keepSeen(current().priceMemory);
  EXPECT_EQ(entries(), "1=100@2026-12-17 ");
}

TEST_F(Memory, AFileThatCannotBeReadIsSetAsideAndTheRunGoesOnWithoutReferences) {
  struct Case {
    const char* name;
    bool preview;
  } cases[] = {{"a run", false}, {"a preview", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRun();
    fs::remove_all(dir.path() / "state");
    guarded(c.preview);
    const std::string damaged = "{\"version\":1,\"prices\":[\n{\"asset\":\"1\",\"price\":100,\"se";
    dir.write(std::string(kPriceMemoryPath), damaged);
    const std::size_t linesBefore = outLines().size(), logBefore = logEvents().size();
    ASSERT_TRUE(run([this] { load(); }));
    EXPECT_EQ(priceReference(current().priceMemory, 1), std::nullopt);

    const std::vector<std::string> lines = from(outLines(), linesBefore);
    const std::vector<std::string> events = from(logEvents(), logBefore);
    ASSERT_EQ(lines.size(), 1u) << out();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(lines[0].rfind("价格记录文件 state/prices.json 无法读取（不是完整的JSON对象），", 0), 0u) << lines[0];
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "state")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    if (c.preview) {
      EXPECT_EQ(names[0], "prices.json");
      EXPECT_NE(lines[0].find("文件保持原样"), std::string::npos) << lines[0];
      EXPECT_EQ(file(), damaged);
      continue;
    }
    // Set aside under a new name, never deleted; the line and the event name it.
    EXPECT_EQ(names[0].rfind("prices.json.damaged-", 0), 0u) << names[0];
    EXPECT_EQ(dir.read("state/" + names[0]), damaged);
    EXPECT_NE(lines[0].find("已改名为 state/" + names[0] + " 保留"), std::string::npos) << lines[0];
    EXPECT_NE(events[0].find(R"("movedTo":"state/)" + names[0] + R"(","message":"price memory error")"),
              std::string::npos)
        << events[0];
    // The run records what it sets in a fresh file.
    rememberPrices(current().priceMemory, std::vector<MatchRow>{sent(1, 50)}, BatchDone::All);
    EXPECT_EQ(entries(), "1=50@" + today() + " ");
  }
}

TEST_F(Memory, AFileThatIsThereButCannotBeReadIsLeftWhereItIsAndNeverWritten) {
  const std::string good = priceBookText({{1, {100, kToday}}}, kToday);
  const fs::path file = dir.path() / std::string(kPriceMemoryPath);
  const fs::path elsewhere = dir.path() / "elsewhere.json";
  struct Case {
    const char* name;
    std::function<void()> place;  // puts the thing at state/prices.json
    bool setAside;                // read but broken: set aside as today
  } cases[] = {
      // A link is never followed, not even to a price memory that would read (nor to an endless file).
      {"a link to a file", [&] { fs::create_symlink(elsewhere, file); }, false},
      {"a link to an endless file", [&] { fs::create_symlink("/dev/zero", file); }, false},
      {"a folder", [&] { fs::create_directory(file); }, false},
      // Sparse: nothing of it is on the disk, and it is refused from its size without being read.
      {"a file over the cap",
       [&] {
         dir.write(std::string(kPriceMemoryPath), good);
         fs::resize_file(file, kPriceMemoryMaxBytes + 1);
       },
       false},
      {"a file without permission to read",
       [&] {
         dir.write(std::string(kPriceMemoryPath), good);
         fs::permissions(file, fs::perms::none);
       },
       false},
      {"a file that reads but does not parse",
       [&] { dir.write(std::string(kPriceMemoryPath), "{\"version\":1,\"prices\":["); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a file without permission to read" && ::geteuid() == 0) {
      std::printf("skipped, as root permission bits do not stop a read: %s\n", c.name);
      continue;
    }
    freshRun();
    fs::remove_all(dir.path() / "state");
    fs::create_directory(dir.path() / "state");
    dir.write("elsewhere.json", good);
    c.place();
    const fs::file_status kindBefore = fs::symlink_status(file);
    guarded();
    current().settings.notifyTargets = {parseNotifyTarget(srv.origin() + "/hook").value()};
    const std::size_t sentBefore = srv.requests().size();
    current().settings.notifyAlways = true;
    const std::size_t linesBefore = outLines().size(), logBefore = logEvents().size();
    ASSERT_TRUE(run([this] { load(); }));
    EXPECT_EQ(priceReference(current().priceMemory, 1), std::nullopt);
    ASSERT_TRUE(run([this] {
      markSeen(current().priceMemory, 1);
      keepSeen(current().priceMemory);
      rememberPrices(current().priceMemory, std::vector<MatchRow>{sent(1, 50)}, BatchDone::All);
    }));

    const std::vector<std::string> lines = from(outLines(), linesBefore);
    const std::vector<std::string> events = from(logEvents(), logBefore);
    ASSERT_EQ(lines.size(), 1u) << out();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(lines[0].rfind("价格记录文件 state/prices.json 无法读取（", 0), 0u) << lines[0];
    EXPECT_NE(events[0].find(R"("message":"price memory error")"), std::string::npos) << events[0];
    ASSERT_TRUE(run([this] { notifyRun(current(), Outcome::Done); }));
    ASSERT_EQ(srv.requests().size(), sentBefore + 1);
    const std::string notice = srv.requests().back().body;
    const std::string told = "\\n价格记录无法读取（";
    if (c.setAside) {
      EXPECT_TRUE(fs::exists(dir.path() / "state" / "prices.json")) << "a fresh file";
      EXPECT_EQ(notice.find(told), std::string::npos) << notice;
      continue;
    }
    EXPECT_NE(lines[0].find("文件保持原样"), std::string::npos) << lines[0];
    EXPECT_NE(notice.find(told), std::string::npos) << notice;
    EXPECT_NE(notice.find("state/prices.json"), std::string::npos) << notice;
    // Left where it was, as it was; nothing written beside it or through it.
    EXPECT_EQ(fs::symlink_status(file).type(), kindBefore.type());
    EXPECT_EQ(dir.read("elsewhere.json"), good);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "state")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"prices.json"});
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(file))) fs::permissions(file, fs::perms::owner_all, ignored);
  }
}

TEST_F(Memory, AFileThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn) {
  guarded();
  dir.write("state", "a file where the folder should be");
  ASSERT_TRUE(run([this] {
    load();
    rememberPrices(current().priceMemory, std::vector<MatchRow>{sent(1, 50)}, BatchDone::All);
    rememberPrices(current().priceMemory, std::vector<MatchRow>{sent(2, 60)}, BatchDone::All);
  }));
  ASSERT_EQ(outLines().size(), 1u) << out();
  EXPECT_EQ(outLines()[0].rfind("价格记录文件 state/prices.json 无法写入（", 0), 0u) << out();
  EXPECT_EQ(logEvents().size(), 1u);
  EXPECT_EQ(dir.read("state"), "a file where the folder should be");
}

// What is sent is on disk before the market hears of it: asset 1 (set at 95) is re-priced to 190 and
// asset 2 (never priced) listed at 20. While each batch is on its way the file holds its rows as
// pending; the reply turns them into prices set, and a batch that gets no reply leaves them pending,
// which the next run's guard takes at the higher price.
TEST_F(Memory, ABatchIsPendingOnDiskBeforeTheMarketHearsOfIt) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "no reply");
    freshRun();
    fs::remove_all(dir.path() / "state");
    dir.write(std::string(kPriceMemoryPath), priceBookText({{1, {95, kToday}}}, kToday));
    guarded();
    ASSERT_TRUE(run([this] { load(); }));
    match(1, 1, true, 190);
    match(2, 1, false, 20);
    std::vector<std::string> onArrival;
    srv.onRequest([&](const Request& req, Response& res) {
      onArrival.push_back(entries());
      if (!answered) res.wire = Response::Wire::Drop;
      res.body = req.method == "PUT" ? R"({"Msg":"改价成功"})" : R"({"Msg":"成功"})";
    });
    EXPECT_EQ(run([this] {
                changeMarketOn(current());
                onMarketOn(current());
              }),
              answered);
    if (answered) {
      EXPECT_EQ(onArrival, (std::vector<std::string>{"1=95@2026-12-16 pending 190 ",
                                                     "1=190@2026-12-16 2=20@2026-12-16 pending 20 "}));
      EXPECT_EQ(entries(), "1=190@2026-12-16 2=20@2026-12-16 ");
      continue;
    }
    EXPECT_EQ(onArrival, std::vector<std::string>{"1=95@2026-12-16 pending 190 "});
    EXPECT_EQ(entries(), "1=95@2026-12-16 pending 190 ");
    // The next run cannot tell whether 190 was set: the guard measures 114 from it (a cut of 40%).
    freshRun();
    guarded();
    ASSERT_TRUE(run([this] { load(); }));
    EXPECT_EQ(priceReference(current().priceMemory, 1), std::optional<double>(190));
  }
}

// With maxDrop or onlyChanged, a batch goes out only once its rows are on disk: when the file cannot
// be written (a folder in the place of its temporary file, a file in the place of its folder), no
// batch of the run is sent, every row says why, and the run ends with the problems outcome. Without
// either key the batches go out as before, and the run still ends with it.
TEST_F(Memory, AMemoryThatCannotBeWrittenLetsNoBatchOut) {
  const char* kUnwritten = "价格记录文件 state/prices.json 无法写入（";
  struct Case {
    const char* name;
    const char* folder;  // made in the program folder
    int keys;            // 1: maxDrop, 2: onlyChanged, 0: neither (the file is there)
    bool sent;
    const char* line;    // the start of the line that says why
    const char* advice;  // what that line goes on to say
  } cases[] = {
      {"a folder in the place of the temporary file, maxDrop", "state/prices.json.tmp", 1, false, kUnwritten,
       "本次运行不再发送之后的批次"},
      {"a folder in the place of the temporary file, onlyChanged", "state/prices.json.tmp", 2, false, kUnwritten,
       "本次运行不再发送之后的批次"},
      {"the same without either key", "state/prices.json.tmp", 0, true, kUnwritten, "本次运行照常进行"},
      // A file that cannot be read is not written either.
      {"a folder in the place of the file, maxDrop", "state/prices.json", 1, false,
       "价格记录文件 state/prices.json 无法读取，也就记不下本次发出的价格", "本次运行不发送任何批次"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRun();
    fs::remove_all(dir.path() / "state");
    const bool readable = std::string_view(c.folder) != kPriceMemoryPath;
    if (readable) dir.write(std::string(kPriceMemoryPath), priceBookText({{1, {95, kToday}}}, kToday));
    fs::create_directories(dir.path() / c.folder);
    guarded();
    current().settings.maxDrop = c.keys == 1 ? 30 : 0;
    current().settings.onlyChanged = c.keys == 2;
    ASSERT_TRUE(run([this] { load(); }));
    match(1, 1, true, 190);
    match(2, 51, false, 20);
    const std::size_t before = srv.requests().size();
    srv.onRequest([](const Request& req, Response& res) {
      res.body = req.method == "PUT" ? R"({"Msg":"改价成功"})" : R"({"Msg":"成功"})";
    });
    const std::size_t printed = outLines().size();
    ASSERT_TRUE(run([this] {
      changeMarketOn(current());
      onMarketOn(current());
    }));
    EXPECT_EQ(srv.requests().size() - before, c.sent ? 3u : 0u);
    EXPECT_EQ(current().tally.heldByMemory, c.sent ? 0 : 52);
    EXPECT_EQ(current().tally.outcome, c.sent ? Outcome::Done : Outcome::Unrecorded);
    if (readable) {
      EXPECT_EQ(entries(), "1=95@2026-12-16 ") << "the file stays what it was";
    }
    const std::vector<std::string> said = from(outLines(), printed);
    // The line, each stage's total line, and the done and count lines of the three batches when sent.
    ASSERT_EQ(said.size(), c.sent ? 9u : 3u) << out();
    const auto why =
        std::find_if(said.begin(), said.end(), [&](const std::string& l) { return l.rfind(c.line, 0) == 0; });
    ASSERT_NE(why, said.end()) << out();
    EXPECT_NE(why->find(c.advice), std::string::npos) << *why;
  }
}

// In rounds, a round whose file the last round could not write, or that does not read back, goes on
// from the memory the last round ended with (and writes it); a file that reads is the file, whoever
// changed it.
TEST_F(Memory, ARoundGoesOnFromTheSeriesMemoryWhenItsFileIsNotWhatTheSeriesKnows) {
  const PriceBook series = {{1, {190, kToday, true}}};
  const PriceBook older = {{1, {95, kToday}}};
  struct Case {
    const char* name;
    bool saved;        // the last round wrote its memory
    const char* file;  // the file the round finds: "older", "damaged", "none"
    double reference;  // asset 1's reference in the round
    const char* line;  // the start of the one console line; empty: none
  } cases[] = {
      {"the last round could not write it", false, "older", 190, "上一轮没能写入价格记录文件 state/prices.json"},
      // Set aside, as in any run.
      {"a damaged file", true, "damaged", 190,
       "价格记录文件 state/prices.json 无法读取（不是完整的JSON对象），已改名为 state/prices.json.damaged-"},
      {"no file", true, "none", 190, "价格记录文件 state/prices.json 无法读取（"},
      {"a file that reads (changed by hand)", true, "older", 95, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRun();
    fs::remove_all(dir.path() / "state");
    if (std::string_view(c.file) == "older") dir.write(std::string(kPriceMemoryPath), priceBookText(older, kToday));
    if (std::string_view(c.file) == "damaged") dir.write(std::string(kPriceMemoryPath), "{\"version\":1,\"pri");
    guarded();
    const KeptMemory kept{.book = series, .saved = c.saved, .active = true};
    const std::size_t printed = outLines().size();
    ASSERT_TRUE(run([&] {
      current().priceMemory = loadPriceMemory(current().settings, day, now, &kept);
      keepSeen(current().priceMemory);
    }));
    EXPECT_EQ(priceReference(current().priceMemory, 1), std::optional<double>(c.reference));
    const std::vector<std::string> said = from(outLines(), printed);
    if (*c.line == 0) {
      EXPECT_TRUE(said.empty()) << out();
      continue;
    }
    ASSERT_EQ(said.size(), 1u) << out();
    EXPECT_EQ(said[0].rfind(c.line, 0), 0u) << out();
    EXPECT_EQ(entries(), "1=190@2026-12-16 held ") << "written again, the held mark with it";
  }
}

// ---- onlyChanged ----

// One walk of the inventory with asset 1 on sale (listing 9001) and asset 2 to list, both priced 80,
// against a memory whose asset 1 entry is given: asset 1 is re-priced unless its listing has 80 from
// this program, set less than 24 hours ago. Asset 2 is listed whatever its entry says.
TEST_F(Memory, OnlyChangedLeavesAListingAloneOnlyAtThePriceSetOnItWithin24Hours) {
  const std::int64_t kDay = 24 * 3600;
  // A listing recorded as set at `price` on `commodity` at `setAt`, with the remark `remark`.
  auto listed = [](double price, std::int64_t commodity, std::int64_t setAt, std::string_view remark = "自动同步") {
    return PriceMemo{price, kToday, false, commodity, setAt, remarkDigest(remark)};
  };
  PriceMemo pending = listed(80, 9001, kNow - 3600);
  pending.pending = 80;
  struct Case {
    const char* name;
    std::optional<PriceMemo> memo;  // asset 1's entry; nullopt: none
    bool onlyChanged;
    bool skipped;
  } cases[] = {
      {"set on this listing an hour ago", listed(80, 9001, kNow - 3600), true, true},
      {"set a second short of 24 hours ago", listed(80, 9001, kNow - kDay + 1), true, true},
      {"set 24 hours ago", listed(80, 9001, kNow - kDay), true, false},
      {"set at another price", listed(80.01, 9001, kNow - 3600), true, false},
      {"set on another listing of the asset", listed(80, 9009, kNow - 3600), true, false},
      {"set with another remark", listed(80, 9001, kNow - 3600, "手动"), true, false},
      {"a listing without its remark (an earlier version's)", PriceMemo{80, kToday, false, 9001, kNow - 3600}, true,
       false},
      {"a price sent and never confirmed (a hand-made file)", pending, true, false},
      {"a price without a listing (an earlier version's)", PriceMemo{80, kToday}, true, false},
      {"no entry", std::nullopt, true, false},
      {"set later than now (a clock set back)", listed(80, 9001, kNow + 60), true, false},
      {"the same, without onlyChanged", listed(80, 9001, kNow - 3600), false, false},
  };
  const std::string kClass = "520025252";
  srv.onRequest([](const Request&, Response& res) {
    res.body = uuPage(2, {uuItem({1, 520025252, 0, 10, "出售中", 9001, 42}), uuItem({2, 520025252, 0, 0, "", 0, 43})});
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRun();
    fs::remove_all(dir.path() / "state");
    PriceBook book = {{2, PriceMemo{80, kToday, false, 9002, kNow - 3600}}};
    if (c.memo) book[1] = *c.memo;
    dir.write(std::string(kPriceMemoryPath), priceBookText(book, kToday));
    current().settings.ratio = 1;
    current().settings.maxCount = 1000;
    current().settings.onlyChanged = c.onlyChanged;
    current().settings.remarkText = "自动同步";
    prices[buffKey("1", kClass, "0")] = 80;
    prices[buffKey("2", kClass, "0")] = 80;
    const std::size_t printed = outLines().size();
    ASSERT_TRUE(run([this] {
      load();
      uuInventoryStage();
    }));
    const ::Run& r = current();
    EXPECT_EQ(r.matches.changeItems.size(), c.skipped ? 0u : 1u);
    EXPECT_EQ(r.matches.sellItems.size(), 1u) << "an item to list is always sent";
    EXPECT_EQ(r.tally.unchangedCount, c.skipped ? 1 : 0);
    // Matched all the same: the quota and the matched value count it.
    EXPECT_EQ(r.tally.quotaCount, 2);
    EXPECT_EQ(r.tally.matchedValue, 160);
    const auto skipped = r.report.rows(RowList::Skipped);
    ASSERT_EQ(skipped.size(), c.skipped ? 1u : 0u);
    if (c.skipped) {
      EXPECT_EQ(skipped[0].assetId, 1);
      EXPECT_EQ(skipped[0].action, "不改价：价格未变");
    }
    std::vector<std::string> said = {"开始获取悠悠有品第1页数据"};
    if (c.onlyChanged)
      said.push_back(
          fmt::format("悠悠有品上有{}件在售饰品的价格与本程序上次设置的相同，本次不重新改价", c.skipped ? 1 : 0));
    EXPECT_EQ(from(outLines(), printed), said);
  }
}

// What a batch leaves of the listings of its rows: asset 1 was set at 80 and asset 2 at 50 on their
// listings an hour ago; the batch sends 76 and 60. Only a batch done whole records a listing (in a
// run with onlyChanged); any other end leaves none, so that the next run sends them again. The
// references the guard uses are the same with onlyChanged or without.
TEST_F(Memory, OnlyABatchDoneWholeRecordsItsListingsAndAnyOtherLeavesThemToBeSentAgain) {
  struct Case {
    const char* name;
    std::function<void(Response&)> reply;
    bool returns;       // false: the batch stops the run
    const char* after;  // the file's entries after the batch, with onlyChanged
  } cases[] = {
      {"done whole", [](Response& res) { res.body = R"({"Msg":"改价成功"})"; }, true,
       "1=76@2026-12-16 on 9001 at +0 2=60@2026-12-16 on 9002 at +0 "},
      {"done in part", [](Response& res) { res.body = R"({"Msg":"部分饰品库存不存在，改价成功1件"})"; }, true,
       "1=80@2026-12-16 2=60@2026-12-16 "},
      {"none done", [](Response& res) { res.body = R"({"Msg":"部分饰品库存不存在，改价成功0件"})"; }, true,
       "1=80@2026-12-16 2=50@2026-12-16 "},
      {"refused", [](Response& res) { res.body = R"({"Msg":"系统繁忙","error":"busy"})"; }, false,
       "1=80@2026-12-16 2=50@2026-12-16 "},
      // Nobody knows what became of it: pending, and the guard measures from the higher price.
      {"no reply", [](Response& res) { res.wire = Response::Wire::Drop; }, false,
       "1=80@2026-12-16 pending 76 2=50@2026-12-16 pending 60 "},
  };
  PriceBook before = {{1, PriceMemo{80, kToday, false, 9001, kNow - 3600}},
                      {2, PriceMemo{50, kToday, false, 9002, kNow - 3600}}};
  for (const auto& c : cases) {
    for (const bool onlyChanged : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, onlyChanged ? "onlyChanged" : "without it"));
      freshRun();
      fs::remove_all(dir.path() / "state");
      dir.write(std::string(kPriceMemoryPath), priceBookText(before, kToday));
      srv.onRequest([&](const Request&, Response& res) { c.reply(res); });
      guarded();
      current().settings.onlyChanged = onlyChanged;
      ASSERT_TRUE(run([this] { load(); }));
      match(1, 1, true, 76);
      match(2, 1, true, 60);
      EXPECT_EQ(run([this] { changeMarketOn(current()); }), c.returns);
      std::string after = c.after;
      if (!onlyChanged)  // the same references, no listing recorded
        for (std::size_t at; (at = after.find(" on ")) != std::string::npos;)
          after.erase(at, after.find(' ', after.find(" at ", at) + 4) - at);
      EXPECT_EQ(entries(), after);
    }
  }
}

// Three runs with onlyChanged and no maxDrop: the first starts the file, the second leaves the listing
// alone, and a preview reads it but never writes it.
TEST_F(Memory, OnlyChangedStartsTheMemoryWithoutTheGuardAndAPreviewOnlyReadsIt) {
  const std::string kClass = "520025252";
  srv.onRequest([](const Request& req, Response& res) {
    res.body =
        req.method == "PUT" ? R"({"Msg":"改价成功"})" : uuPage(1, {uuItem({1, 520025252, 0, 10, "出售中", 9001, 42})});
  });
  auto walkAndSend = [&](bool preview) {
    freshRun();
    current().settings.ratio = 1;
    current().settings.maxCount = 1000;
    current().settings.onlyChanged = true;
    current().settings.preview = preview;
    prices[buffKey("1", kClass, "0")] = 80;
    return run([this, preview] {
      load();
      uuInventoryStage();
      if (preview)
        showPlan(current().settings, Matches{}, current().tally, current().report);
      else
        changeMarketOn(current());
    });
  };
  ASSERT_TRUE(walkAndSend(false));
  EXPECT_EQ(current().matches.changeItems.size(), 1u);
  EXPECT_EQ(entries(), "1=80@2026-12-16 on 9001 at +0 ");
  const std::string written = file();

  now += 3600;
  const std::size_t printed = outLines().size();
  ASSERT_TRUE(walkAndSend(true));
  EXPECT_EQ(current().tally.unchangedCount, 1);
  EXPECT_EQ(file(), written);
  // The plan counts the listings left alone in one line.
  EXPECT_EQ(from(outLines(), printed),
            (std::vector<std::string>{
                "开始获取悠悠有品第1页数据", "悠悠有品上有1件在售饰品的价格与本程序上次设置的相同，本次不重新改价",
                "计划：不改价：价格未变 1件（与本程序上次设置的价格相同，不重新改价，详见运行报告）",
                "预览结果：将改价0个饰品，上架0个饰品，新价格合计0.00元。这是预览，没有改价也没有上架任何饰品"}));
  ASSERT_TRUE(walkAndSend(false));
  EXPECT_EQ(current().tally.unchangedCount, 1);
  EXPECT_EQ(file(), written) << "nothing sent, nothing written";

  now += 24 * 3600;
  ASSERT_TRUE(walkAndSend(false));
  EXPECT_EQ(current().tally.unchangedCount, 0) << "refreshed after 24 hours";
  EXPECT_EQ(entries(), fmt::format("1=80@2026-12-16 on 9001 at +{} ", 25 * 3600));
}

// A run with onlyChanged and no maxDrop uses the memory: a file it cannot read is reported and set aside
// as with the guard, and the line says what the run loses (every listing is sent).
TEST_F(Memory, OnlyChangedWithoutTheGuardReportsAndSetsAsideAFileThatCannotBeRead) {
  struct Case {
    double maxDrop;
    const char* loses;  // the end of the line
  } cases[] = {{0, "本次运行没有上次设置的价格可比较，在售饰品都会重新改价"},
               {30, "本次运行没有上次设置的价格可比较，价格保护不会拦下任何饰品，在售饰品都会重新改价"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxDrop);
    freshRun();
    fs::remove_all(dir.path() / "state");
    dir.write(std::string(kPriceMemoryPath), "{\"version\":1,\"prices\":[");
    current().settings.onlyChanged = true;
    current().settings.maxDrop = c.maxDrop;
    const std::size_t printed = outLines().size();
    ASSERT_TRUE(run([this] { load(); }));
    const std::vector<std::string> lines = from(outLines(), printed);
    ASSERT_EQ(lines.size(), 1u) << out();
    EXPECT_TRUE(lines[0].ends_with(c.loses)) << lines[0];
    EXPECT_FALSE(fileExists()) << "set aside";
    rememberPrices(current().priceMemory, std::vector<MatchRow>{sent(1, 50)}, BatchDone::All);
    EXPECT_EQ(entries(), "1=50@" + today() + " ") << "a fresh file";
  }
}

}  // namespace

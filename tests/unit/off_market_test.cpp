// offMarket (delistGone) after the inventory walk, against a local HTTPS server scripted as Youpin:
// which listings are taken off sale (the four rules), the safety valve, the replies, the "下架未生效"
// rule and the price memory before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pricing_fixtures.h"
#include "run/price_memory.h"
#include "stages/off_market.h"

using namespace pricingtest;
using testsupport::Request;
using testsupport::Response;

namespace {

constexpr std::int64_t kDay = 20000;
constexpr std::int64_t kNow = kDay * 86400 + 3600;
constexpr std::int64_t kClass = 520025252;

// A listing on sale (status 10) of asset `asset` under commodity id `commodity`; status 0 with
// `onSale` false.
std::string listing(std::int64_t asset, std::int64_t commodity, bool onSale = true) {
  return uuItem({asset, kClass, 0, onSale ? 10 : 0, onSale ? "出售中" : "", onSale ? commodity : 0, 42});
}

// A record of a price set with success: on listing `commodity` (0: not known yet).
PriceMemo priced(std::int64_t commodity = 0) {
  return PriceMemo{.price = 20, .seenDay = kDay, .commodityId = commodity, .setAt = commodity > 0 ? kNow - 60 : 0};
}
// The marker an accepted delist of `commodity` leaves, after `ineffective` runs that found it on sale.
PriceMemo delisted(std::int64_t commodity, std::int64_t ineffective = 0, bool givenUp = false) {
  return PriceMemo{.price = 20, .seenDay = kDay, .delisted = commodity, .ineffective = ineffective, .givenUp = givenUp};
}

// The book as "asset:delisted/ineffective" for the markers and "asset" for the price records.
std::string show(const PriceBook& book) {
  std::string out;
  for (const auto& [asset, memo] : book)
    out += memo.delisted > 0
               ? fmt::format("{}:{}/{}{} ", asset, memo.delisted, memo.ineffective, memo.givenUp ? " given up" : "")
               : fmt::format("{} ", asset);
  return out;
}

class OffMarket : public MarketStageTest {
 protected:
  // The rows of the delisting and of the listings left alone, as "asset action batch outcome".
  std::string rows() const {
    std::string out;
    for (RowList list : {RowList::Delist, RowList::NotOnBuff})
      for (const MatchRow& r : current().report.rows(list)) out += fmt::format("{} {}; ", r.assetId, r.action);
    return out;
  }
};

struct Case {
  const char* name;
  PriceBook book{};
  std::vector<std::string> inventory{};
  std::vector<std::int64_t> onBuff{};              // the assets with a Buff order
  Outcome buffCame = Outcome::Done;                // what the walk of Buff's orders came to
  std::function<void(Response&)> reply = nullptr;  // the delist reply; nullptr: accepted
  std::vector<std::string> sent{};                 // the "Ids" of each delist request
  Outcome outcome = Outcome::Done;
  std::string rows{};
  std::string after{};  // the memory's file afterwards (show)
  std::int64_t delistedOk = 0;
  bool unwritable = false;  // the memory cannot be written (its temporary name is taken by a folder)
};

void accept(Response& res) { res.body = R"({"Code":0,"Msg":"成功"})"; }

// n listings of this program's on sale (assets from `first`, commodity 9000 + asset), and their records.
void ours(Case& c, std::int64_t first, int n) {
  for (std::int64_t a = first; a < first + n; ++a) {
    c.inventory.push_back(listing(a, 9000 + a));
    c.book[a] = priced(9000 + a);
  }
}

std::vector<Case> cases() {
  std::vector<Case> out = {
      {.name = "re-priced on this listing, gone from Buff",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .sent = {"9001"},
       .rows = "1 下架; ",
       .after = "1:9001/0 ",
       .delistedOk = 1},
      {.name = "listed, its commodity id not known yet",
       .book = {{1, priced()}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .sent = {"9001"},
       .rows = "1 下架; ",
       .after = "1:9001/0 ",
       .delistedOk = 1},
      {.name = "a record of another listing",
       .book = {{1, priced(9002)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .rows = "1 不处理：悠悠有品在售，但Buff上已不在售; ",
       .after = "1 "},
      {.name = "never priced by this program",
       .book = {},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .rows = "1 不处理：悠悠有品在售，但Buff上已不在售; "},
      {.name = "a pending row: whether its batch was taken is unknown",
       .book = {{1, PriceMemo{.price = 20, .seenDay = kDay, .pending = 25}}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .rows = "1 不处理：悠悠有品在售，但Buff上已不在售; ",
       .after = "1 "},
      {.name = "not on sale on Youpin",
       .book = {{1, priced()}},
       .inventory = {listing(1, 0, false)},
       .onBuff = {},
       .after = "1 "},
      {.name = "still on Buff: re-priced, not delisted",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {1},
       .after = "1 "},
      {.name = "Buff's list read in part",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .buffCame = Outcome::ListReadInPart,
       .outcome = Outcome::ListReadInPart,
       .rows = "1 不处理：悠悠有品在售，但Buff上已不在售; ",
       .after = "1 "},
      {.name = "a Buff page that failed",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .buffCame = Outcome::BuffUnreachable,
       .outcome = Outcome::BuffUnreachable,
       .after = "1 "},
      {.name = "refused (Code 1)",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .reply = [](Response& res) { res.body = R"({"Code":1,"Msg":"商品不存在"})"; },
       .sent = {"9001"},
       .outcome = Outcome::DelistTrouble,
       .rows = "1 下架; ",
       .after = "1 "},
      {.name = "a reply that is not JSON",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .reply = [](Response& res) { res.body = "<html>busy</html>"; },
       .sent = {"9001"},
       .outcome = Outcome::DelistTrouble,
       .rows = "1 下架; ",
       .after = "1 "},
      {.name = "no reply",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .reply = [](Response& res) { res.wire = Response::Wire::Drop; },
       .sent = {"9001"},
       .outcome = Outcome::DelistTrouble,
       .rows = "1 下架; ",
       .after = "1 "},
      {.name = "accepted, then found on sale under the same listing: delisted again",
       .book = {{1, delisted(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .sent = {"9001"},
       .outcome = Outcome::DelistTrouble,
       .rows = "1 下架未生效; ",
       .after = "1:9001/1 ",
       .delistedOk = 1},
      {.name = "the third run that finds it on sale leaves it alone",
       .book = {{1, delisted(9001, 2)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .outcome = Outcome::DelistTrouble,
       .rows = "1 不处理：多次下架未生效，不再下架; ",
       .after = "1:9001/3 "},
      {.name = "given up and named before: left alone quietly",
       .book = {{1, delisted(9001, 3, true)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .rows = "1 不处理：多次下架未生效，不再下架; ",
       .after = "1:9001/3 given up "},
      {.name = "a marker of another listing: not this program's",
       .book = {{1, delisted(9005)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .rows = "1 不处理：悠悠有品在售，但Buff上已不在售; "},
      {.name = "a memory that cannot record the batch: not sent",
       .book = {{1, priced(9001)}},
       .inventory = {listing(1, 9001)},
       .onBuff = {},
       .outcome = Outcome::Unrecorded,
       .rows = "1 下架; ",
       .after = "1 ",
       .unwritable = true},
      {.name = "the delist took effect: the marker goes",
       .book = {{1, delisted(9001)}},
       .inventory = {listing(1, 0, false)},
       .onBuff = {}},
  };
  // The valve: more than half of the recorded listings on sale, and more than 5.
  Case six{.name = "the valve: 6 of 6", .outcome = Outcome::DelistTrouble};
  ours(six, 1, 6);
  for (int a = 1; a <= 6; ++a) six.rows += fmt::format("{} 下架; ", a);
  six.after = "1 2 3 4 5 6 ";
  out.push_back(six);
  Case five{.name = "5 of 5: not more than 5", .sent = {"9001,9002,9003,9004,9005"}, .delistedOk = 5};
  ours(five, 1, 5);
  for (int a = 1; a <= 5; ++a)
    five.rows += fmt::format("{} 下架; ", a), five.after += fmt::format("{}:{}/0 ", a, 9000 + a);
  out.push_back(five);
  Case half{.name = "6 of 12: not more than half", .sent = {"9001,9002,9003,9004,9005,9006"}, .delistedOk = 6};
  ours(half, 1, 12);
  half.onBuff = {7, 8, 9, 10, 11, 12};
  for (int a = 1; a <= 6; ++a)
    half.rows += fmt::format("{} 下架; ", a), half.after += fmt::format("{}:{}/0 ", a, 9000 + a);
  for (int a = 7; a <= 12; ++a) half.after += fmt::format("{} ", a);
  out.push_back(half);
  Case seven{.name = "7 of 12", .outcome = Outcome::DelistTrouble};
  ours(seven, 1, 12);
  seven.onBuff = {8, 9, 10, 11, 12};
  for (int a = 1; a <= 7; ++a) seven.rows += fmt::format("{} 下架; ", a);
  for (int a = 1; a <= 12; ++a) seven.after += fmt::format("{} ", a);
  out.push_back(seven);
  // Batches of 50, in inventory order.
  Case many{.name = "51 of 102: two batches", .delistedOk = 51};
  ours(many, 1, 102);
  for (int a = 52; a <= 102; ++a) many.onBuff.push_back(a);
  std::vector<std::string> first, second;
  for (int a = 1; a <= 51; ++a) (a <= 50 ? first : second).push_back(std::to_string(9000 + a));
  many.sent = {fmt::format("{}", fmt::join(first, ",")), fmt::format("{}", fmt::join(second, ","))};
  for (int a = 1; a <= 51; ++a)
    many.rows += fmt::format("{} 下架; ", a), many.after += fmt::format("{}:{}/0 ", a, 9000 + a);
  for (int a = 52; a <= 102; ++a) many.after += fmt::format("{} ", a);
  out.push_back(many);
  return out;
}

TEST_F(OffMarket, TakesOffSaleOnlyThisProgramsListingsGoneFromAWholeBuffList) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    freshRun();
    std::filesystem::remove_all(dir.path() / "state");
    if (!c.book.empty()) dir.write(std::string(kPriceMemoryPath), priceBookText(c.book, kDay));
    if (c.unwritable) std::filesystem::create_directories(dir.path() / (std::string(kPriceMemoryPath) + ".tmp"));
    srv.onRequest([&](const Request& req, Response& res) {
      if (req.method == "PUT" && req.target == "/api/commodity/Commodity/OffShelf")
        (c.reply ? c.reply : accept)(res);
      else if (req.method == "PUT")
        res.body = R"({"Msg":"改价成功"})";
      else
        res.body = uuPage(std::ssize(c.inventory), c.inventory);
    });
    const std::size_t before = srv.requests().size();
    ::Run& r = current();
    r.settings.ratio = 1;
    r.settings.maxCount = 1000;
    r.settings.delistGone = true;
    r.tally.note(c.buffCame);
    for (std::int64_t a : c.onBuff) prices[buffKey(std::to_string(a), std::to_string(kClass), "0")] = 20;
    ASSERT_TRUE(run([&] {
      r.priceMemory = loadPriceMemory(r.settings, kDay, kNow);
      uuInventoryStage();
      offMarket(r.settings, r.uuClient, r.matches, r.priceMemory, r.report, r.tally);
    }));
    std::vector<std::string> sent;
    const std::vector<Request> requests = srv.requests();
    for (std::size_t i = before; i < requests.size(); ++i)
      if (requests[i].target == "/api/commodity/Commodity/OffShelf") {
        const std::string& body = requests[i].body;
        EXPECT_EQ(body.substr(body.find(R"(","IsDeleteCommodityCache")")),
                  R"(","IsDeleteCommodityCache":1,"IsForceOffline":true})");
        sent.push_back(body.substr(8, body.find('"', 8) - 8));
      }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(r.tally.outcome, c.outcome) << out();
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(r.tally.delistedOk, c.delistedOk);
    const std::string file = dir.read(std::string(kPriceMemoryPath));
    const auto book = parsePriceBook(file);
    EXPECT_EQ(file.empty() ? std::string() : book ? show(*book) : std::string("unreadable"), c.after);
  }
}

}  // namespace

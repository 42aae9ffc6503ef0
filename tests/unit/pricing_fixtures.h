// Shared pieces of the pricing and listing stage tests: one local HTTPS server scripted as both Buff
// and Youpin, builders for their reply bodies, and readers for what the stages left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "driver/run.h"
#include "https_server.h"
#include "market/market_client.h"
#include "stage_harness.h"
#include "stages/buff_sale.h"
#include "stages/change_market.h"
#include "stages/inventory.h"
#include "stages/on_market.h"

namespace pricingtest {

using namespace std::chrono_literals;

// The whole request path of a Buff on-sale page and of a Youpin inventory page.
inline std::string buffPagePath(int page) {
  return fmt::format("/api/market/sell_order/on_sale?page_num={}&page_size=100&mode=2,5&game=csgo&appid=730", page);
}
inline std::string uuPagePath(int page) {
  return fmt::format(
      "/api/commodity/Inventory/GetUserInventoryList?GameId=730&TagsId=&PageIndex={}&PageSize=100&IsRefresh=true"
      "&CommodityName=&closeMessage=true",
      page);
}
inline constexpr std::string_view kPriceChangePath = "/api/commodity/Commodity/PriceChangeWithLease";
inline constexpr std::string_view kSellPath = "/api/commodity/Inventory/SellInventoryWithLease";

// The number after `name=` in a request target (0 when absent).
inline int queryNumber(const std::string& target, const std::string& name) {
  for (char sep : {'?', '&'}) {
    std::size_t at = target.find(sep + name + "=");
    if (at == std::string::npos) continue;
    int n = 0;
    for (std::size_t i = at + name.size() + 2; i < target.size() && target[i] >= '0' && target[i] <= '9'; ++i)
      n = n * 10 + (target[i] - '0');
    return n;
  }
  return 0;
}

// One Buff order as the market writes it: ids as JSON strings, the context id as a number.
inline std::string buffOrder(const std::string& assetid, const std::string& classid, const std::string& instanceid,
                             const std::string& price) {
  return fmt::format(
      R"({{"id":"o{0}","price":"{3}","asset_info":{{"assetid":"{0}","classid":"{1}","instanceid":"{2}","contextid":2}}}})",
      assetid, classid, instanceid, price);
}
inline std::string buffPage(std::int64_t total, const std::vector<std::string>& orders) {
  return fmt::format(R"({{"code":"OK","data":{{"items":[{}],"page_num":1,"total_count":{}}},"msg":null}})",
                     fmt::join(orders, ","), total);
}

// One Youpin inventory item: ids as JSON numbers, as the market writes them.
struct UuItem {
  std::int64_t assetId = 0;
  std::int64_t classId = 0;
  std::int64_t instanceId = 0;
  std::int64_t status = 0;
  std::string statusInfo;  // written as a JSON string
  std::int64_t commodityId = 0;
  std::int64_t templateId = 0;
};
inline std::string uuItem(const UuItem& i) {
  return fmt::format(
      R"({{"SteamAssetID":{},"ClassId":{},"InstanceId":{},"Status":{},"StatusInfo":"{}","CommodityId":{},)"
      R"("TemplateInfo":{{"Id":{},"CommodityName":"AK-47"}}}})",
      i.assetId, i.classId, i.instanceId, i.status, i.statusInfo, i.commodityId, i.templateId);
}
inline std::string uuPage(std::int64_t total, const std::vector<std::string>& items) {
  return fmt::format(R"({{"Code":0,"Msg":"成功","Data":{{"TotalCount":{},"ItemsInfos":[{}]}}}})", total,
                     fmt::join(items, ","));
}

// The Buff key of an order built by buffOrder (context 2).
inline Asset buffKey(const std::string& assetid, const std::string& classid, const std::string& instanceid) {
  Asset a;
  a.AppID = "730";
  a.AssetID = assetid;
  a.ClassID = classid;
  a.InstanceID = instanceid;
  a.ContextID = "2";
  return a;
}

// The JSON forms the markets expect, written out by hand so that the tests do not lean on the writer.
inline std::string sellItemJson(std::int64_t commodityId, std::string_view price, std::string_view remark = "") {
  std::string out = fmt::format(
      R"({{"commodityTemplateId":{0},"id":{0},"charge":{1},"price":{1},"IsCanLease":false,"IsCanSold":true)",
      commodityId, price);
  if (!remark.empty()) out += fmt::format(R"(,"remark":"{}")", remark);
  return out + "}";
}
inline std::string itemInfoJson(std::int64_t assetId, std::int64_t templateId, std::string_view price,
                                std::string_view remark = "") {
  return fmt::format(
      R"({{"assetId":{},"commodityTemplateId":{},"remark":"{}","charge":{},"price":{},"IsCanLease":false,"IsCanSold":true}})",
      assetId, templateId, remark, price, price);
}

// The batch stages on a run, as the driver calls them.
inline void changeMarketOn(Run& r) {
  changeMarket(r.settings, r.uuClient, r.matches.changeItems, r.priceMemory, r.report, r.tally);
}
inline void onMarketOn(Run& r) {
  onMarket(r.settings, r.uuClient, r.matches.sellItems, r.listingKey, r.priceMemory, r.report, r.tally);
}

// The elements of `v` from index `start` on.
template <typename T>
std::vector<T> from(const std::vector<T>& v, std::size_t start) {
  return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(start), v.end());
}

// A stage test with one local HTTPS server standing in for both markets.
class MarketStageTest : public testsupport::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    srv.start();
    marketsAt(srv.origin(), srv.caFile());
  }

  // "127.0.0.1:PORT", the Buff host as the messages show it.
  std::string host() const { return srv.origin().substr(std::string("https://").size()); }

  // The Buff prices: what getBuffOnSell made, or what a test sets for uuInventory, which takes them.
  BuffPrices prices;

  // The paged stages on the test's run, as the driver calls them.
  void getBuffOnSellStage() {
    ::Run& r = current();
    prices = getBuffOnSell(r.settings, r.buffClient, r.tally);
  }
  void uuInventoryStage() {
    ::Run& r = current();
    r.matches = uuInventory(r.settings, r.uuClient, std::exchange(prices, {}), r.priceMemory, r.report, r.tally);
  }

  // Youpin's retry policy as the session set-up gives it: 3 repetitions, waits 5 s to 15 s, after an
  // error or a status of 400 or above.
  void giveYoupinRetries() {
    current().uuClient.setRetryPolicy(
        3, 5s, 15s, [](const MarketReply& r) { return r.error.has_value() || (r.status && *r.status >= 400); });
  }

  // The program log lines without their time field.
  std::vector<std::string> logEvents() const {
    std::vector<std::string> out;
    for (std::string line : logLines()) {
      const std::string key = R"(,"time":")";
      if (std::size_t at = line.find(key); at != std::string::npos)
        line.erase(at, line.find('"', at + key.size()) + 1 - at);
      out.push_back(line);
    }
    return out;
  }

  // The pauses in whole seconds.
  std::vector<std::int64_t> pauseSeconds() const {
    std::vector<std::int64_t> out;
    for (auto d : sleeps) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    return out;
  }

  // Method, target and body of each request, one text each.
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    for (const auto& r : srv.requests())
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }

  // The console holds exactly `start`, the rest of the send-failure message (the client's cause) with
  // no line end, and the stop-and-wait prompt on that same line.
  void expectSendFailure(const std::string& start) const {
    ASSERT_EQ(out().substr(0, start.size()), start);
    const std::string rest = out().substr(start.size());
    const std::string promptLine = std::string(testsupport::kPrompt) + "\n";
    ASSERT_GT(rest.size(), promptLine.size());
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
    EXPECT_EQ(rest.substr(rest.size() - promptLine.size()), promptLine);
  }

  testsupport::TestServer srv;
};

}  // namespace pricingtest

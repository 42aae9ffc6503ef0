// The program against a hostile or broken market: each row is one attack a market (or whoever its
// redirects point at) can make. Whatever it sends, the run ends by itself and cleanly, no secret
// goes out in clear text, memory stays bounded, paging stops, and the seller's console shows no
// control byte that could move the cursor, clear the screen or retitle the window.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "test_paths.h"

using namespace testsupport;

namespace {

// The first byte that a console must not receive from us, or npos. Line feed, carriage return and
// tab are fine; C0, DEL and the C1 range (as UTF-8: C2 80..C2 9F) are not.
std::size_t controlByte(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return i;
  }
  return std::string::npos;
}

struct Attack {
  std::string name;
  std::string overrides;           // the scripted replies, JSON objects separated by commas
  std::vector<Item> items;         // the shop
  std::string expectedLine;        // a line the console must show
  std::size_t maxOnSalePages = 1;  // Buff on-sale requests at most
  std::size_t maxInventoryPages = 1;
  std::size_t expectedListings = 0;  // assets listed in all
};

const std::string kOrder =
    R"({"price":"10","asset_info":{"appid":730,"assetid":"501","classid":"601","instanceid":"0","contextid":"2"}})";
const std::string kInventoryItem =
    R"({"SteamAssetID":501,"ClassId":601,"InstanceId":0,"Status":0,"StatusInfo":"","CommodityId":0,"TemplateInfo":{"Id":7501}})";

}  // namespace

TEST(Hostile, EveryAttackEndsTheRunCleanly) {
  const std::string escapes = R"(\u001b]0;pwned\u0007\u001b[2J\u009b31m\u007f)";
  const Attack attacks[] = {
      // A reply that claims a character set whose decoder runs off a cut-off tail.
      {"euc-kr tail",
       R"({"op":"buffUser","contentType":"application/json; charset=euc-kr","json":{"code":"OK","data":)" + buffUser() +
           R"(},"tail":"A2E8"},)"
           R"({"op":"uuUser","contentType":"text/html; charset=iso-2022-cn-ext","json":{"Code":0,"Msg":"成功","Data":)" +
           uuUser() + R"(},"tail":"0E"})",
       {{501, "10"}},
       "第1批1个饰品自动上架成功",
       1,
       1,
       1},
      // A set that is decoded, cut off in the middle of a character.
      {"gbk tail",
       R"({"op":"onSale","contentType":"application/json; charset=gbk","json":{"code":"OK","data":{"total_count":1,"items":[)" +
           kOrder + R"(]}},"tail":"81"})",
       {{501, "10"}},
       "第1批1个饰品自动上架成功",
       1,
       1,
       1},
      // A redirect from https to plain http: the session cookie must not follow it.
      {"redirect to http",
       R"({"op":"buffUser","status":302,"location":"{plain}/account/api/user/info"})",
       {{501, "10"}},
       "拒绝跟随重定向到非https地址",
       0,
       0,
       0},
      // A 1 MB gzip reply that inflates to 1 GiB.
      {"gzip bomb", R"({"op":"onSale","gzipZerosMiB":1024})", {{501, "10"}}, "回复超过4MB上限，已停止接收", 1, 0, 0},
      // Pages that never end: a huge total and the same order and item on every page.
      {"endless pages",
       R"({"op":"onSale","json":{"code":"OK","data":{"total_count":1000000000,"items":[)" + kOrder +
           R"(]}}},)"
           R"({"op":"inventory","json":{"Code":0,"Msg":"成功","Data":{"TotalCount":1000000000,"ItemsInfos":[)" +
           kInventoryItem + R"(]}}})",
       {{501, "10"}},
       "第1批1个饰品自动上架成功",
       2,
       2,
       1},
      // Terminal control sequences in every text the program shows: names, a failed batch's reply.
      {"control sequences",
       R"({"op":"sell","json":{"Code":1,"Msg":")" + escapes + R"("}})",
       {{501, "10"}},
       "协议版上架失败，原因可能是账号配置不当或悠悠服务器故障",
       1,
       1,
       1},
  };

  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    ScratchDir dir{"hostile"};
    std::filesystem::path exe = dir.copyBinary(shopmirrorBinary());
    Accounts accounts;
    accounts.overrides = a.overrides;
    if (a.name == "control sequences") {
      accounts.buff = buffUser({{"nickname", "\"" + escapes + "\""}});
      accounts.uu = uuUser({{"NickName", "\"" + escapes + "\""}});
    }
    FakeMarketProcess market(fakeMarketBinary(), dir.tmpDir() / "market", scenario(a.items, accounts));
    dir.write("config.txt", "interval: 0\nratio: 1\nmaxCount: 500\n");
    writeSessionExports(dir);

    RunOptions o;
    o.env = market.env();
    o.env["TMPDIR"] = dir.tmpDir().string();
    // Memory stays bounded whatever the market sends: 1 GiB of address space is far more than a run
    // needs and far less than the gzip bomb inflates to. AddressSanitizer reserves terabytes of
    // address space for its shadow memory, so its build checks everything else.
#ifndef __SANITIZE_ADDRESS__
    o.addressSpaceLimit = std::size_t{1} << 30;
#endif
    RunResult r = runProgram(exe, o);

    EXPECT_FALSE(r.killed) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("crash.log"), "");
    EXPECT_EQ(market.plainTraffic(), "");
    EXPECT_EQ(controlByte(r.out), std::string::npos) << r.out;
    EXPECT_EQ(controlByte(r.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(a.expectedLine), std::string::npos) << r.out;

    std::size_t onSale = 0, inventory = 0, listed = 0;
    for (const auto& req : market.requests()) {
      onSale += req.target.rfind("/api/market/sell_order/on_sale", 0) == 0;
      inventory += req.target.rfind("/api/commodity/Inventory/GetUserInventoryList", 0) == 0;
      if (req.method == "POST") {
        for (std::size_t at = req.body.find("\"assetId\""); at != std::string::npos;
             at = req.body.find("\"assetId\"", at + 1))
          ++listed;
      }
    }
    EXPECT_LE(onSale, a.maxOnSalePages);
    EXPECT_LE(inventory, a.maxInventoryPages);
    EXPECT_EQ(listed, a.expectedListings);
  }
}

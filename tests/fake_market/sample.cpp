#include "sample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "market.h"

namespace fakemarket {

std::string sampleScenario() {
  static const char* const kNames[] = {
      "AK-47 | 红线 (久经沙场)",
      "AWP | 二西莫夫 (略有磨损)",
      "M4A4 | 咆哮 (崭新出厂)",
      "USP 消音版 | 猎户星座 (崭新出厂)",
      "格洛克 18 型 | 水灵 (久经沙场)",
      "沙漠之鹰 | 炽烈之炎 (略有磨损)",
      "M4A1 消音型 | 氮化处理 (破损不堪)",
      "AK-47 | 火蛇 (战痕累累)",
      "AWP | 鬼退治 (崭新出厂)",
      "P250 | 二西莫夫 (久经沙场)",
      "MAC-10 | 霓虹骑士 (崭新出厂)",
      "FN57 | 狩猎利器 (略有磨损)",
      "UMP-45 | 原型 (久经沙场)",
      "MP9 | 星使 (崭新出厂)",
      "加利尔 AR | 迷人眼 (略有磨损)",
      "法玛斯 | 纪念碑 (久经沙场)",
      "SSG 08 | 血腥迷彩 (崭新出厂)",
      "AUG | 席德.米德 (略有磨损)",
      "SG 553 | 次时代 (久经沙场)",
      "新星 | 超新星 (崭新出厂)",
      "XM1014 | 埋葬之影 (略有磨损)",
      "MP7 | 血腥运动 (崭新出厂)",
      "P90 | 二西莫夫 (久经沙场)",
      "CZ75 | 维多利亚 (略有磨损)",
      "R8 左轮手枪 | 渐变之色 (崭新出厂)",
      "双持贝瑞塔 | 双鹰 (久经沙场)",
      "Tec-9 | 燃料喷射器 (略有磨损)",
      "内格夫 | 动力装载 (崭新出厂)",
      "M249 | 涌动 (久经沙场)",
      "截短霰弹枪 | 冰冠 (略有磨损)",
      "蝴蝶刀 | 渐变之色 (崭新出厂)",
      "运动手套 | 潘多拉之盒 (久经沙场)",
      "爪子刀 | 多普勒 (崭新出厂)",
      "MAG-7 | 正义 (略有磨损)",
      "PP-野牛 | 死亡之舞 (崭新出厂)",
      "AK-47 | 皇后 (略有磨损)",
      "AWP | 暴怒野兽 (久经沙场)",
      "M4A4 | 皇帝 (崭新出厂)",
      "USP 消音版 | 黑色魅影 (略有磨损)",
      "格洛克 18 型 | 伽玛多普勒 (崭新出厂)",
  };
  struct Row {
    int kind;  // 0 list, 1 re-price, 2 other status, 3 unmatched inventory, 4 Buff only, 5 Buff price 0
  };
  std::vector<int> kinds;
  for (int i = 0; i < 20; ++i) kinds.push_back(0);
  for (int i = 0; i < 10; ++i) kinds.push_back(1);
  kinds.push_back(2);
  kinds.push_back(2);
  for (int i = 0; i < 4; ++i) kinds.push_back(3);
  for (int i = 0; i < 3; ++i) kinds.push_back(4);
  kinds.push_back(5);

  std::string orders, inventory;
  auto add = [](std::string& list, const std::string& item) {
    if (!list.empty()) list += ",\n      ";
    list += item;
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    int kind = kinds[i];
    std::string name = kNames[i % (sizeof kNames / sizeof kNames[0])];
    long long asset = 31000000000LL + static_cast<long long>(i) * 7919;
    long long classId = 5000000 + static_cast<long long>(i) * 13;
    long long instance = i % 3 == 0 ? 0 : 188530139;
    double buffPrice = 12.5 + static_cast<double>(i * 37 % 500) + (i % 4) * 0.25;
    if (kind != 3) {
      std::string price = kind == 5 ? "0" : fmt::format("{}", buffPrice);
      add(orders,
          fmt::format(R"({{"assetid":"{}","classid":"{}","instanceid":"{}","contextid":"2","price":"{}","name":{}}})",
                      asset, classId, instance, price, jsonString(name)));
    }
    if (kind != 4) {
      int status = kind == 1 ? 10 : kind == 2 ? 3 : 0;
      std::string info = kind == 1 ? "出售中" : kind == 2 ? "冷却中" : "";
      long long commodity = kind == 1 ? 700000000 + static_cast<long long>(i) : 0;
      double price = kind == 1 ? std::round(buffPrice * 110) / 100 : 0;  // on sale 10% above Buff
      add(inventory,
          fmt::format(
              R"({{"assetId":{},"classId":{},"instanceId":{},"templateId":{},"commodityId":{},"status":{},"statusInfo":{},"price":{},"name":{}}})",
              asset, classId, instance, 40000 + i, commodity, status, jsonString(info), price, jsonString(name)));
    }
  }
  const char* steamId = "76561198012345678";
  return fmt::format(R"({{
  "buff": {{
    "session": "demo-buff-session",
    "user": {{"id": "U1093", "nickname": "演示卖家", "mobile": "138****0000", "allow_buyer_bargain": false,
             "force_buyer_send_offer": true, "steamid": "{0}",
             "trade_url": "https://steamcommunity.com/tradeoffer/new/?partner=52079950&token=demo",
             "steam_api_key_state": 2}},
    "orders": [
      {1}
    ]
  }},
  "youpin": {{
    "token": "demo-youpin-token",
    "userId": "3012345",
    "key": "demo-listing-key",
    "user": {{"UserId": 3012345, "NickName": "演示卖家", "Mobile": "138****0000", "SteamId": "{0}",
             "TransactionUrl": "https://steamcommunity.com/tradeoffer/new/?partner=52079950&token=demo",
             "ApiKey": "DEMO-STEAM-API-KEY"}},
    "inventory": [
      {2}
    ]
  }}
}}
)",
                     steamId, orders, inventory);
}

std::string benchScenario(int orders, int items, int matched) {
  std::string o, inv;
  o.reserve(static_cast<std::size_t>(orders) * 110);
  inv.reserve(static_cast<std::size_t>(items) * 200);
  // Matched pairs share asset ids 0..matched-1; Buff-only orders and Youpin-only items get ids apart.
  for (int i = 0; i < orders; ++i) {
    long long asset = i < matched ? 20000000000LL + i : 30000000000LL + i;
    if (i) o += ',';
    o += fmt::format(R"({{"assetid":"{}","classid":"{}","instanceid":"0","contextid":"2","price":"{}"}})", asset,
                     310000 + i % 997, 1 + (i % 5000) * 0.37);
  }
  for (int i = 0; i < items; ++i) {
    long long asset = i < matched ? 20000000000LL + i : 40000000000LL + i;
    bool onSale = i < matched && i % 2 == 1;
    if (i) inv += ',';
    inv += fmt::format(
        R"({{"assetId":{},"classId":{},"instanceId":0,"templateId":{},"commodityId":{},"status":{},"statusInfo":"{}","price":{}}})",
        asset, 310000 + i % 997, 50000 + i % 3000, onSale ? 600000000 + i : 0, onSale ? 10 : 0, onSale ? "出售中" : "",
        onSale ? 9.99 : 0);
  }
  return fmt::format(
      R"({{"buff":{{"session":"bench","user":{{"id":"1","allow_buyer_bargain":false,"force_buyer_send_offer":true,"steamid":"76561198000000001","trade_url":"t","steam_api_key_state":2}},"orders":[{}]}},)"
      R"("youpin":{{"token":"bench","userId":"1","key":"K","user":{{"UserId":1,"SteamId":"76561198000000001","TransactionUrl":"t","ApiKey":"A"}},"inventory":[{}]}}}})",
      o, inv);
}

namespace {

// The Buff price of listing `i` of the rounds shop, in fen, before any change.
long long firstFen(int i) { return 100 + (i % 5000) * 37; }

// The rounds shop: `listings` items on sale on both markets (at first at 0.01 on Youpin), and `changes`.
std::string listingsShop(int listings, const std::string& changes) {
  std::string o, inv;
  for (int i = 0; i < listings; ++i) {
    const long long asset = 20000000000LL + i;
    if (i) {
      o += ',';
      inv += ',';
    }
    o += fmt::format(R"({{"assetid":"{}","classid":"{}","instanceid":"0","contextid":"2","price":"{}"}})", asset,
                     310000 + i % 997, static_cast<double>(firstFen(i)) / 100);
    inv += fmt::format(
        R"({{"assetId":{},"classId":{},"instanceId":0,"templateId":{},"commodityId":{},"status":10,"statusInfo":"出售中","price":0.01}})",
        asset, 310000 + i % 997, 50000 + i % 3000, 600000000 + i);
  }
  return fmt::format(
      R"({{"buff":{{"session":"bench","user":{{"id":"1","allow_buyer_bargain":false,"force_buyer_send_offer":true,"steamid":"76561198000000001","trade_url":"t","steam_api_key_state":2}},"orders":[{}]}},)"
      R"("youpin":{{"token":"bench","userId":"1","key":"K","user":{{"UserId":1,"SteamId":"76561198000000001","TransactionUrl":"t","ApiKey":"A"}},"inventory":[{}]}},"changes":[{}]}})",
      o, inv, changes);
}

}  // namespace

std::string roundsScenario(int listings, int rounds, int percent) {
  std::string changes;
  std::vector<long long> fen(static_cast<std::size_t>(listings));
  for (int i = 0; i < listings; ++i) fen[static_cast<std::size_t>(i)] = firstFen(i);
  // A fixed seed: every run of the benchmark moves the same prices.
  std::mt19937 random(20261216);
  std::vector<int> order(static_cast<std::size_t>(listings));
  const int moved = listings * percent / 100;
  for (int walk = 2; walk <= rounds; ++walk) {
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (int k = 0; k < moved; ++k) {
      const auto i = static_cast<std::size_t>(order[static_cast<std::size_t>(k)]);
      // Up or down by 1% to 10%, never to the same price or below 0.01.
      const long long step = std::max(1LL, fen[i] * (1 + static_cast<long long>(random() % 10)) / 100);
      fen[i] = random() % 2 == 0 || fen[i] <= step ? fen[i] + step : fen[i] - step;
      if (!changes.empty()) changes += ',';
      changes += fmt::format(R"({{"walk":{},"assetid":"{}","price":"{}"}})", walk,
                             20000000000LL + static_cast<long long>(i), static_cast<double>(fen[i]) / 100);
    }
  }
  return listingsShop(listings, changes);
}

std::string soldScenario(int listings, int rounds, int percent) {
  std::string changes;
  // A fixed seed: every run of the benchmark sells the same orders.
  std::mt19937 random(20261216);
  std::vector<int> left(static_cast<std::size_t>(listings));
  std::iota(left.begin(), left.end(), 0);
  const int sold = std::max(1, listings * percent / 100);
  for (int walk = 2; walk <= rounds; ++walk) {
    std::shuffle(left.begin(), left.end(), random);
    for (int k = 0; k < sold && !left.empty(); ++k) {
      if (!changes.empty()) changes += ',';
      changes += fmt::format(R"({{"walk":{},"assetid":"{}","sold":true}})", walk, 20000000000LL + left.back());
      left.pop_back();
    }
  }
  return listingsShop(listings, changes);
}

}  // namespace fakemarket

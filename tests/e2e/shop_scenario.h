// A shop for the end-to-end tests: items on both markets, the two accounts and any scripted replies,
// written as a scenario file for the fake market.
#pragma once

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace testsupport {

inline const char* kSteamId = "76561198000000042";

struct Item {
  Item(long long a, std::string price, int st = 0, long long c = 0, std::string info = "", std::string n = "")
      : asset(a),
        buffPrice(std::move(price)),
        status(st),
        commodity(c),
        statusInfo(std::move(info)),
        name(std::move(n)) {}
  long long asset;
  std::string buffPrice;  // empty: not on sale on Buff
  int status;             // Youpin status; -1: not in the Youpin inventory
  long long commodity;    // the Youpin commodity id of an item on sale
  std::string statusInfo;
  std::string name;  // the inventory's name of the item; empty: none given
};

using Fields = std::vector<std::pair<std::string, std::string>>;  // key and raw JSON value

// A JSON object of the fields, each key once: an override replaces the default in place.
inline std::string object(Fields fields, const Fields& overrides) {
  for (const auto& [k, v] : overrides) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == k; });
    if (it != fields.end())
      it->second = v;
    else
      fields.emplace_back(k, v);
  }
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "{\"" : ",\"") + k + "\":" + v;
  return out + "}";
}

inline std::string buffUser(const Fields& overrides = {}) {
  return object({{"id", R"("U1")"},
                 {"nickname", R"("卖家")"},
                 {"mobile", R"("138****0000")"},
                 {"allow_buyer_bargain", "false"},
                 {"force_buyer_send_offer", "true"},
                 {"steamid", fmt::format(R"("{}")", kSteamId)},
                 {"trade_url", R"("https://trade/1")"},
                 {"steam_api_key_state", "2"}},
                overrides);
}

inline std::string uuUser(const Fields& overrides = {}) {
  return object({{"UserId", "777"},
                 {"NickName", R"("卖家")"},
                 {"Mobile", R"("138****0000")"},
                 {"SteamId", fmt::format(R"("{}")", kSteamId)},
                 {"TransactionUrl", R"("https://trade/1")"},
                 {"ApiKey", R"("APIKEY")"}},
                overrides);
}

struct Accounts {
  std::string buff = buffUser();
  std::string uu = uuUser();
  std::string key = "LISTKEY";
  std::string vanished;   // JSON list of asset ids the market reports as gone
  std::string overrides;  // JSON list of scripted replies
  std::string changes;    // JSON list of changes to the shop, each as a walk of Buff's orders begins
  std::string stuck;      // JSON list of asset ids whose listing a delist accepts and leaves on sale
};

// A scenario with the given accounts and items.
inline std::string scenario(const std::vector<Item>& items, const Accounts& a = {}) {
  std::string orders, inventory;
  for (const auto& it : items) {
    long long classId = 100 + it.asset, instance = 0;
    if (!it.buffPrice.empty()) {
      if (!orders.empty()) orders += ",";
      orders += fmt::format(R"({{"assetid":"{}","classid":"{}","instanceid":"{}","contextid":"2","price":"{}"}})",
                            it.asset, classId, instance, it.buffPrice);
    }
    if (it.status >= 0) {
      if (!inventory.empty()) inventory += ",";
      inventory += fmt::format(
          R"({{"assetId":{},"classId":{},"instanceId":{},"templateId":{},"commodityId":{},"status":{},"statusInfo":"{}","price":1,"name":"{}"}})",
          it.asset, classId, instance, 5000 + it.asset, it.commodity, it.status, it.statusInfo, it.name);
    }
  }
  return fmt::format(
      R"({{"buff":{{"session":"buff-session-1","user":{},"orders":[{}]}},)"
      R"("youpin":{{"token":"uu-token-1","userId":"777","key":"{}","user":{},"inventory":[{}],"vanished":[{}],"stuck":[{}]}},)"
      R"("overrides":[{}],"changes":[{}]}})",
      a.buff, orders, a.key, a.uu, inventory, a.vanished, a.stuck, a.overrides, a.changes);
}

// The browser exports in the program's folder that carry the scenario's Buff session and Youpin token.
inline void writeSessionExports(const ScratchDir& dir) {
  dir.write("buff.txt", R"([{"domain":"127.0.0.1","name":"session","value":"buff-session-1","path":"/"}])");
  dir.write("youpin.txt", R"([{"domain":"127.0.0.1","name":"token","value":"uu-token-1","path":"/"}])");
}

// A watch (RunOptions::watch) for rounds: calls `afterRound(n)` as the line that ends round n arrives,
// so that a test changes the folder before the next round, and presses Enter once `rounds` rounds
// have ended.
inline std::function<bool(const std::string&, Child&)> watchRounds(std::size_t rounds,
                                                                   std::function<void(std::size_t)> afterRound) {
  auto ended = std::make_shared<std::size_t>(0);
  return [=](const std::string& out, Child& child) {
    const std::vector<std::string> lines = splitLines(out);
    const auto now = static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.find("轮结束：") != std::string::npos; }));
    while (*ended < now && *ended < rounds)
      if (++*ended < rounds) afterRound(*ended);
    if (*ended < rounds) return false;
    child.pressEnter();
    return true;
  };
}

// A CSV file (a run report) as Python's csv module reads it, the byte-order mark taken off as a
// spreadsheet does: one text per row, the cells joined by " | ". The script is written into `dir`.
inline std::vector<std::string> csvRows(const ScratchDir& dir, const std::filesystem::path& file) {
  dir.write("read_report.py",
            "import csv, sys\n"
            "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
            "    for row in csv.reader(f): print(' | '.join(row))\n");
  const std::string cmd = "python3 '" + (dir.path() / "read_report.py").string() + "' '" + file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << cmd;
  }
  return splitLines(out);
}

// `o` with the certificate in `caFile` (a local receiver's) trusted beside the market's, through one
// bundle made in `folder`.
inline RunOptions trustingToo(RunOptions o, const std::string& caFile, const std::filesystem::path& folder) {
  const std::string bundle = (folder / "bundle.pem").string();
  std::ofstream(bundle) << std::ifstream(o.env["SHOPMIRROR_CA_BUNDLE"]).rdbuf() << std::ifstream(caFile).rdbuf();
  o.env["SHOPMIRROR_CA_BUNDLE"] = bundle;
  return o;
}

}  // namespace testsupport

/*
 * Plays two markets, Buff and Youpin, for tests: it loads their state from a JSON scenario,
 * answers requests out of that state, and can write it back as JSON or print it as a table. For a
 * request it knows, handle counts the call, applies the scripted shop changes if a walk of Buff's
 * orders begins, then lets a matching override answer or passes the request on to route. The list
 * replies page through the orders and the inventory, while change, sell and offShelf edit the
 * inventory in place, so later reads show what a write did. Call and walk counters live as long as
 * the Market, so the order of requests decides which scripted step applies.
 */
#include "market.h"

#include <yaml-cpp/yaml.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace fakemarket {
namespace {

// The scenario and the request bodies are JSON, which yaml-cpp reads as YAML flow style. This keeps
// the fake market's parsing independent of the program's own JSON reader.
YAML::Node parse(const std::string& text) {
  // Turns yaml-cpp's exceptions into std::runtime_error, so that readWrite can catch a bad body as
  // a std::exception and loadScenario fails with a readable message.
  try {
    return YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw std::runtime_error(std::string("not JSON: ") + e.what());
  }
}

// Missing and null both give the default. A list or object under the key is dumped as YAML text
// instead of throwing.
std::string str(const YAML::Node& n, const char* key, const std::string& def = {}) {
  if (!n || !n[key] || n[key].IsNull()) return def;
  if (!n[key].IsScalar()) return YAML::Dump(n[key]);
  return n[key].as<std::string>();
}

// Never throws on a value of the wrong kind: a missing key, a list, an object or unreadable text
// gives the default.
std::int64_t i64(const YAML::Node& n, const char* key, std::int64_t def = 0) {
  if (!n || !n[key] || !n[key].IsScalar()) return def;
  try {
    return n[key].as<std::int64_t>();
  } catch (const YAML::Exception&) {
    // Numbers written with a fraction or an exponent do not read as an integer, so they go through
    // double and are cut toward zero: 1e3 gives 1000, 7.9 gives 7. Ids written as plain integers
    // never take this path, which would round the large ones.
    try {
      return static_cast<std::int64_t>(n[key].as<double>());
    } catch (const YAML::Exception&) {
      return def;
    }
  }
}

double f64(const YAML::Node& n, const char* key, double def = 0) {
  if (!n || !n[key] || !n[key].IsScalar()) return def;
  try {
    return n[key].as<double>();
  } catch (const YAML::Exception&) {
    return def;
  }
}

// Raw JSON of a node given as a JSON text in the scenario: an object written inline is re-emitted
// as JSON, a string is taken as the raw text itself.
std::string rawJson(const YAML::Node& n);

// Declared ahead because the definition needs jsonString, which lies outside this unnamed
// namespace.
void emitJson(std::string& out, const YAML::Node& n);

}  // namespace

// Builds a gzip stream that unpacks to mib MiB of zero bytes. Only the compressed output is held
// in memory; the input is one shared 1 MiB block fed again and again.
std::string gzipZeros(int mib) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own; 15
  // is the largest window.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  static const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  // Runs one round more than mib, the last without input, to finish the stream. With mib = 2,
  // rounds 0 and 1 feed 1 MiB each and round 2 only flushes with Z_FINISH.
  for (int i = 0; i <= mib; ++i) {
    const bool last = i == mib;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // avail_out is what deflate left unused, so the difference is what it wrote. A completely
      // filled buffer means more output may be pending, hence another turn; the last round goes on
      // until Z_STREAM_END, or the gzip trailer would be cut off.
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // The bytes must be unsigned: as signed char, the bytes of a UTF-8 character would be negative,
  // pass the test for control characters and be escaped. As it is, they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// Decides whether a plain scalar may stand in JSON without quotes. It looks at the characters used
// and wants at least one digit, so "-" and "e" are text; it does not check the full number
// grammar.
bool looksNumeric(const std::string& s) {
  if (s.empty()) return false;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  bool digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
      return false;
  }
  return digit;
}

void emitJson(std::string& out, const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: out += "null"; break;
    case YAML::NodeType::Scalar: {
      const std::string& v = n.Scalar();
      // yaml-cpp gives quoted scalars the tag "!", the only trace left of the quotes. It keeps
      // "123" a string and 123 a number when the node is written out again. Unquoted numbers are
      // copied as text, so 1.50 does not become 1.5.
      bool quoted = n.Tag() == "!";
      if (!quoted && (v == "true" || v == "false" || v == "null" || looksNumeric(v)))
        out += v;
      else
        out += jsonString(v);
      break;
    }
    case YAML::NodeType::Sequence: {
      out += '[';
      bool first = true;
      for (const auto& e : n) {
        if (!first) out += ',';
        first = false;
        emitJson(out, e);
      }
      out += ']';
      break;
    }
    case YAML::NodeType::Map: {
      out += '{';
      bool first = true;
      for (const auto& kv : n) {
        if (!first) out += ',';
        first = false;
        out += jsonString(kv.first.Scalar());
        out += ':';
        emitJson(out, kv.second);
      }
      out += '}';
      break;
    }
  }
}

// A missing or null node gives empty text; the user replies and saveScenario turn that back into
// null.
std::string rawJson(const YAML::Node& n) {
  if (!n || n.IsNull()) return {};
  std::string out;
  emitJson(out, n);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only the requested name is lowercased, so the keys of r.headers must be lowercase already. An
// absent header reads as empty text.
std::string header(const Request& r, const std::string& name) {
  auto it = r.headers.find(lower(name));
  return it == r.headers.end() ? std::string() : it->second;
}

// fmt's "{}" gives the shortest text that reads back as the same double, so 0.1 stays 0.1 without
// trailing digits.
std::string fmtPrice(double v) { return fmt::format("{}", v); }

Reply json(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

}  // namespace

// Keys left out take the defaults of str, i64 and f64, so a scenario need only name what its test
// uses. Only a top level that is not an object is refused outright; wrong types inside vanished,
// stuck or the boolean flags throw from yaml-cpp.
Scenario loadScenario(const std::string& text) {
  YAML::Node root = parse(text);
  if (!root.IsMap()) throw std::runtime_error("scenario: top level must be an object");
  Scenario s;
  YAML::Node buff = root["buff"];
  YAML::Node uu = root["youpin"];
  s.buffUser = rawJson(buff["user"]);
  s.buffSession = str(buff, "session");
  if (buff["orders"]) {
    for (const auto& o : buff["orders"]) {
      BuffOrder b;
      b.assetid = str(o, "assetid");
      b.classid = str(o, "classid");
      b.instanceid = str(o, "instanceid");
      b.contextid = str(o, "contextid", "2");
      b.price = str(o, "price");
      b.name = str(o, "name");
      s.orders.push_back(b);
    }
  }
  s.uuUser = rawJson(uu["user"]);
  s.uuToken = str(uu, "token");
  s.uuUserId = str(uu, "userId");
  s.listingKey = str(uu, "key");
  if (uu["inventory"]) {
    for (const auto& i : uu["inventory"]) {
      InventoryItem it;
      it.assetId = i64(i, "assetId");
      it.classId = i64(i, "classId");
      it.instanceId = i64(i, "instanceId");
      it.templateId = i64(i, "templateId");
      it.commodityId = i64(i, "commodityId");
      it.status = static_cast<int>(i64(i, "status"));
      it.statusInfo = str(i, "statusInfo");
      it.price = f64(i, "price");
      it.remark = str(i, "remark");
      it.name = str(i, "name");
      s.inventory.push_back(it);
    }
  }
  if (uu["vanished"])
    for (const auto& v : uu["vanished"]) s.vanished.push_back(v.as<std::int64_t>());
  if (uu["stuck"])
    for (const auto& v : uu["stuck"]) s.stuck.push_back(v.as<std::int64_t>());
  if (root["changes"]) {
    for (const auto& c : root["changes"]) {
      ShopChange change;
      change.walk = static_cast<int>(i64(c, "walk"));
      change.assetid = str(c, "assetid");
      change.price = str(c, "price");
      change.commodityId = i64(c, "commodityId");
      change.sold = c["sold"] && c["sold"].as<bool>();
      change.holdUntil = str(c, "holdUntil");
      s.changes.push_back(change);
    }
  }
  if (root["overrides"]) {
    for (const auto& o : root["overrides"]) {
      Override ov;
      ov.op = str(o, "op");
      ov.call = static_cast<int>(i64(o, "call"));
      // An override that gives no status answers 200, while a call left out becomes 0, which
      // handle takes as a match for any call of the operation.
      ov.status = static_cast<int>(i64(o, "status", 200));
      // "json" wins over "body" when both are given: the first is written out again as JSON, the
      // second is sent as the text it holds, which allows bodies that are not JSON at all.
      ov.body = o["json"] ? rawJson(o["json"]) : str(o, "body");
      ov.drop = o["drop"] && o["drop"].as<bool>();
      ov.hang = o["hang"] && o["hang"].as<bool>();
      ov.contentType = str(o, "contentType");
      ov.tail = str(o, "tail");
      ov.gzipZerosMiB = static_cast<int>(i64(o, "gzipZerosMiB"));
      ov.location = str(o, "location");
      ov.delayMs = static_cast<int>(i64(o, "delayMs"));
      ov.retryAfter = str(o, "retryAfter");
      s.overrides.push_back(ov);
    }
  }
  return s;
}

// Writes the two shops as they stand now, in a form loadScenario reads. The script is left out:
// vanished, stuck, changes and overrides are not written, so a reloaded scenario has none of them.
std::string saveScenario(const Scenario& s) {
  std::string out = "{\"buff\":{";
  // The user is already JSON text, so it goes in without jsonString; quoting it would turn the
  // object into a string.
  out += "\"user\":" + (s.buffUser.empty() ? std::string("null") : s.buffUser);
  out += ",\"session\":" + jsonString(s.buffSession) + ",\"orders\":[";
  for (std::size_t i = 0; i < s.orders.size(); ++i) {
    const auto& o = s.orders[i];
    if (i) out += ',';
    out += fmt::format(R"({{"assetid":{},"classid":{},"instanceid":{},"contextid":{},"price":{},"name":{}}})",
                       jsonString(o.assetid), jsonString(o.classid), jsonString(o.instanceid), jsonString(o.contextid),
                       jsonString(o.price), jsonString(o.name));
  }
  out += "]},\"youpin\":{";
  out += "\"user\":" + (s.uuUser.empty() ? std::string("null") : s.uuUser);
  out += ",\"token\":" + jsonString(s.uuToken) + ",\"userId\":" + jsonString(s.uuUserId) +
         ",\"key\":" + jsonString(s.listingKey) + ",\"inventory\":[";
  for (std::size_t i = 0; i < s.inventory.size(); ++i) {
    const auto& it = s.inventory[i];
    if (i) out += ',';
    out += fmt::format(
        R"({{"assetId":{},"classId":{},"instanceId":{},"templateId":{},"commodityId":{},"status":{},"statusInfo":{},"price":{},"remark":{},"name":{}}})",
        it.assetId, it.classId, it.instanceId, it.templateId, it.commodityId, it.status, jsonString(it.statusInfo),
        fmtPrice(it.price), jsonString(it.remark), jsonString(it.name));
  }
  out += "]}}\n";
  return out;
}

// The names returned here are the ones that overrides use in "op", that calls_ counts by and that
// route branches on, so a rename has to reach all of these. An unknown method or path gives an
// empty name, which handle answers with 404.
std::string operationOf(const std::string& method, const std::string& path) {
  if (method == "GET" && path == "/account/api/user/info") return "buffUser";
  if (method == "GET" && path == "/api/market/sell_order/on_sale") return "onSale";
  if (method == "GET" && path == "/api/user/Account/GetUserInfo") return "uuUser";
  // Matched by prefix because the user id comes next in the path; key compares the whole path
  // later.
  if (method == "GET" && path.rfind("/api/youpin/detect/detection/1/", 0) == 0) return "key";
  if (method == "GET" && path == "/api/commodity/Inventory/GetUserInventoryList") return "inventory";
  if (method == "PUT" && path == "/api/commodity/Commodity/PriceChangeWithLease") return "change";
  if (method == "POST" && path == "/api/commodity/Inventory/SellInventoryWithLease") return "sell";
  if (method == "PUT" && path == "/api/commodity/Commodity/OffShelf") return "offShelf";
  return {};
}

// Returns the value as it stands in the target, with no percent-decoding. The first parameter of
// that name wins; an absent one and one without a value both give empty text. For
// "/x?page_num=2&page_size=80", page_size gives "80".
std::string queryParam(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string query = target.substr(q + 1);
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = part.find('=');
    if (part.substr(0, eq) == name) return eq == std::string::npos ? std::string() : part.substr(eq + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

Reply Market::handle(const Request& r) {
  std::string path = r.target.substr(0, r.target.find('?'));
  std::string op = operationOf(r.method, path);
  if (op.empty()) {
    Reply nf;
    nf.status = 404;
    nf.body = R"({"error":"not found"})";
    return nf;
  }
  // Calls are counted per operation and from 1, before overrides are matched, so an override with
  // call 2 hits the second request of its own operation whatever came between.
  int n = ++calls_[op];
  // Cleared for each known operation, so after a read, a refused write or an override that answers
  // by itself, lastWrite_ is empty and cannot be taken for the effect of this request.
  lastWrite_.reset();
  // A walk of Buff's orders begins: the shop changes as scripted for it.
  if (op == "onSale" && std::atol(queryParam(r.target, "page_num").c_str()) <= 1) {
    // Page 1 starts a new walk, and so does a request without page_num, which reads as 0. This
    // happens before login and overrides are looked at, so a request that ends up refused or
    // overridden still counts and still triggers its changes.
    ++walks_;
    for (const auto& c : s_.changes) {
      if (c.walk != walks_) continue;
      if (!c.price.empty())
        for (auto& o : s_.orders)
          if (o.assetid == c.assetid) o.price = c.price;
      // Gives the listing a new commodity id, so that a write still using the old one no longer
      // finds it. Items not on sale (status other than 10) are left alone.
      if (c.commodityId != 0)
        for (auto& it : s_.inventory)
          if (std::to_string(it.assetId) == c.assetid && it.status == 10) it.commodityId = c.commodityId;
      // Removes only Buff's order; the item stays in the Youpin inventory. Since the orders shrink
      // before the page is built, total_count is already lower in this walk's first reply.
      if (c.sold) std::erase_if(s_.orders, [&c](const BuffOrder& o) { return o.assetid == c.assetid; });
      // Bounded: a test that never makes the file still ends.
      for (int waited = 0; !c.holdUntil.empty() && !std::filesystem::exists(c.holdUntil) && waited < 6000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The first override that matches wins, so one for a certain call has to stand before one with
  // call 0 for the same operation.
  for (const auto& o : s_.overrides) {
    if (o.op == op && (o.call == 0 || o.call == n)) {
      if (o.body.empty() && !o.drop && !o.hang && o.location.empty() && o.gzipZerosMiB == 0 && o.delayMs > 0) {
        // Only slower: the market's own reply, late.
        Reply rep = route(op, r);
        rep.delayMs = o.delayMs;
        return rep;
      }
      // From here the reply is made up without route: a write answered this way changes nothing in
      // the shop and leaves lastWrite_ empty.
      Reply rep;
      rep.delayMs = o.delayMs;
      rep.status = o.status;
      rep.body = o.body;
      rep.drop = o.drop;
      rep.hang = o.hang;
      if (!o.contentType.empty()) rep.contentType = o.contentType;
      // tail is hex, two digits to a byte, for bytes that a JSON scenario cannot hold as text:
      // "c328" adds 0xC3 and 0x28. A single digit left at the end is ignored.
      for (std::size_t i = 0; i + 1 < o.tail.size(); i += 2)
        rep.body += static_cast<char>(std::stoi(o.tail.substr(i, 2), nullptr, 16));
      if (o.gzipZerosMiB > 0) {
        // Replaces the body, including any tail added above.
        rep.body = gzipZeros(o.gzipZerosMiB);
        rep.gzipEncoded = true;
      }
      rep.location = o.location;
      rep.retryAfter = o.retryAfter;
      // The scenario is written before the server's address is known to it, so "{plain}", 7
      // characters, stands for plainOrigin_ and is filled in here. Only the first occurrence is
      // replaced.
      if (auto at = rep.location.find("{plain}"); at != std::string::npos) rep.location.replace(at, 7, plainOrigin_);
      return rep;
    }
  }
  return route(op, r);
}

// sell is the fallback, so an operation added to operationOf also needs a line here, or its
// requests would be handled as a sale.
Reply Market::route(const std::string& op, const Request& r) {
  if (op == "buffUser") return buffUser(r);
  if (op == "onSale") return onSale(r);
  if (op == "uuUser") return uuUser(r);
  if (op == "key") return key(r);
  if (op == "inventory") return inventory(r);
  if (op == "change") return change(r);
  if (op == "offShelf") return offShelf(r);
  return sell(r);
}

// A scenario without a session lets any request in. Otherwise the cookie header is searched for
// the pair, because other cookies may stand beside it.
bool Market::buffAuthorised(const Request& r) const {
  if (s_.buffSession.empty()) return true;
  return header(r, "cookie").find("session=" + s_.buffSession) != std::string::npos;
}

// Unlike Buff's cookie, the whole header value must match, including the "Bearer " in front. A
// scenario without a token lets any request in.
bool Market::uuAuthorised(const Request& r) const {
  if (s_.uuToken.empty()) return true;
  return header(r, "authorization") == "Bearer " + s_.uuToken;
}

// A failed login is still sent as an ordinary reply; only the code in the body tells it apart,
// here and in the other handlers.
Reply Market::buffUser(const Request& r) {
  if (!buffAuthorised(r)) return json(R"({"code":"Login Required","error":"请先登录","data":null})");
  return json(R"({"code":"OK","data":)" + (s_.buffUser.empty() ? std::string("null") : s_.buffUser) + "}");
}

Reply Market::onSale(const Request& r) {
  if (!buffAuthorised(r)) return json(R"({"code":"Login Required","error":"请先登录"})");
  // Missing or unreadable numbers read as 0 and are lifted to 1, so a request without page_size
  // gets one order per page. Sizes above 500 are cut to 500, and the reply carries the values
  // used, not those asked for.
  long page = std::max(1L, std::atol(queryParam(r.target, "page_num").c_str()));
  long size = std::clamp(std::atol(queryParam(r.target, "page_size").c_str()), 1L, 500L);
  // Pages count from 1: page 2 of size 80 starts at index 80. A page past the end gives an empty
  // list with the full total_count.
  std::size_t from = static_cast<std::size_t>((page - 1) * size);
  std::string items;
  for (std::size_t i = from; i < s_.orders.size() && i < from + static_cast<std::size_t>(size); ++i) {
    const auto& o = s_.orders[i];
    if (!items.empty()) items += ',';
    // The ids go out as strings, but contextid as a bare number, so its text must be a valid JSON
    // number. goods_id is the order's position from 1, so it shifts when an earlier order is sold.
    items += fmt::format(
        R"({{"price":{},"asset_info":{{"appid":730,"assetid":{},"classid":{},"instanceid":{},"contextid":{}}},"goods_id":{}}})",
        jsonString(o.price), jsonString(o.assetid), jsonString(o.classid), jsonString(o.instanceid),
        o.contextid.empty() ? "2" : o.contextid, i + 1);
  }
  return json(fmt::format(R"({{"code":"OK","data":{{"total_count":{},"page_num":{},"page_size":{},"items":[{}]}}}})",
                          s_.orders.size(), page, size, items));
}

Reply Market::uuUser(const Request& r) {
  if (!uuAuthorised(r)) return json(R"({"Code":401,"Msg":"请先登录"})");
  return json(R"({"Code":0,"Msg":"成功","Data":)" + (s_.uuUser.empty() ? std::string("null") : s_.uuUser) + "}");
}

Reply Market::key(const Request& r) {
  if (!uuAuthorised(r)) return json(R"({"code":401,"msg":"请先登录"})");
  std::string path = r.target.substr(0, r.target.find('?'));
  std::string want = "/api/youpin/detect/detection/1/" + s_.uuUserId + "/0/app";
  // A scenario without a user id accepts any id in the path.
  if (!s_.uuUserId.empty() && path != want) return json(R"({"code":1,"msg":"用户不存在"})");
  return json(R"({"code":0,"msg":"成功","data":{"key":)" + jsonString(s_.listingKey) + "}}");
}

Reply Market::inventory(const Request& r) {
  if (!uuAuthorised(r)) return json(R"({"Code":401,"Msg":"请先登录"})");
  long page = std::max(1L, std::atol(queryParam(r.target, "PageIndex").c_str()));
  long size = std::clamp(std::atol(queryParam(r.target, "PageSize").c_str()), 1L, 500L);
  std::size_t from = static_cast<std::size_t>((page - 1) * size);
  std::string items;
  for (std::size_t i = from; i < s_.inventory.size() && i < from + static_cast<std::size_t>(size); ++i) {
    const auto& it = s_.inventory[i];
    if (!items.empty()) items += ',';
    // Here the ids are JSON numbers, where Buff's reply has strings. Status is sent for each item,
    // as the list holds items on sale and items merely in the inventory alike.
    items += fmt::format(
        R"({{"SteamAssetID":{},"ClassId":{},"InstanceId":{},"Status":{},"StatusInfo":{},"CommodityId":{},"Price":{},"TemplateInfo":{{"Id":{},"CommodityName":{}}}}})",
        it.assetId, it.classId, it.instanceId, it.status, jsonString(it.statusInfo), it.commodityId, fmtPrice(it.price),
        it.templateId, jsonString(it.name));
  }
  return json(fmt::format(R"({{"Code":0,"Msg":"成功","Data":{{"TotalCount":{},"ItemsInfos":[{}]}}}})",
                          s_.inventory.size(), items));
}

// A write's body, or the reply that refuses it (not logged in, a body that does not parse).
std::optional<Reply> Market::readWrite(const Request& r, YAML::Node& body) const {
  if (!uuAuthorised(r)) return json(R"({"Code":401,"Msg":"请先登录","error":"unauthorised"})");
  try {
    body = parse(r.body);
  } catch (const std::exception&) {
    return json(R"({"Code":1,"Msg":"参数错误","error":"bad body"})");
  }
  return std::nullopt;
}

Reply Market::change(const Request& r) {
  YAML::Node body;
  // body is filled only if readWrite returns nothing, so this test has to come before any use of
  // it.
  if (std::optional<Reply> refused = readWrite(r, body)) return *refused;
  int done = 0, missing = 0;
  // Records the walk the write came in, so a test can tell which reading of Buff's orders it
  // followed. The two zeros are counters for the items asked for and those really altered.
  WriteEffect effect{walks_, "change", 0, 0};
  for (const auto& item : body["items"]) {
    ++effect.items;
    std::int64_t id = i64(item, "id");
    // Items not on sale have commodity id 0 after offShelf, so an id of 0, which a missing or
    // unreadable one also gives, must not match them.
    auto it = std::find_if(s_.inventory.begin(), s_.inventory.end(),
                           [&](const InventoryItem& x) { return id != 0 && x.commodityId == id; });
    // The end test has to come first, since it->assetId may not be read when nothing was found. A
    // vanished asset is still in the inventory list but is treated as missing by writes.
    bool gone =
        it == s_.inventory.end() || std::find(s_.vanished.begin(), s_.vanished.end(), it->assetId) != s_.vanished.end();
    if (gone) {
      ++missing;
      continue;
    }
    // Compared before the price is overwritten. Setting the same price again counts as done in the
    // reply but not as changed in the effect, which exposes needless writes.
    if (f64(item, "price") != it->price) ++effect.changed;
    it->price = f64(item, "price");
    // A remark left out keeps the old one; an empty one clears it.
    if (item["remark"]) it->remark = str(item, "remark");
    ++done;
  }
  lastWrite_ = effect;
  if (missing == 0) return json(R"({"Code":0,"Msg":"改价成功"})");
  // The code stays 0 even if some or all items were missing; only the message says how many went
  // through. With three items and one missing it reports 2.
  return json(fmt::format(R"({{"Code":0,"Msg":"部分饰品库存不存在，改价成功{}件"}})", done));
}

Reply Market::sell(const Request& r) {
  YAML::Node body;
  if (std::optional<Reply> refused = readWrite(r, body)) return *refused;
  // The key must be the one that the key operation hands out. A wrong one is refused before any
  // item is touched, and lastWrite_ stays empty.
  if (str(body, "key") != s_.listingKey) return json(R"({"Code":1,"Msg":"上架失败","error":"key无效"})");
  int done = 0, missing = 0;
  WriteEffect effect{walks_, "sell", 0, 0};
  for (const auto& item : body["itemInfos"]) {
    ++effect.items;
    std::int64_t asset = i64(item, "assetId");
    // Only items with status 0 can be listed. An asset named twice in one request is listed once:
    // the first pass sets status 10, so the second finds nothing and counts as missing.
    auto it = std::find_if(s_.inventory.begin(), s_.inventory.end(),
                           [&](const InventoryItem& x) { return x.assetId == asset && x.status == 0; });
    bool gone =
        it == s_.inventory.end() || std::find(s_.vanished.begin(), s_.vanished.end(), asset) != s_.vanished.end();
    if (gone) {
      ++missing;
      continue;
    }
    it->status = 10;
    it->statusInfo = "出售中";
    it->price = f64(item, "price");
    it->remark = str(item, "remark");
    // Each listing takes a fresh id, so an item taken off sale and sold again does not get its
    // former id back, and the client has to read the inventory to learn the new one.
    it->commodityId = nextCommodityId_++;
    ++effect.changed;
    ++done;
  }
  lastWrite_ = effect;
  if (missing == 0) return json(R"({"Code":0,"Msg":"成功"})");
  return json(fmt::format(R"({{"Code":0,"Msg":"部分饰品库存不存在，成功{}件"}})", done));
}

Reply Market::offShelf(const Request& r) {
  YAML::Node body;
  if (std::optional<Reply> refused = readWrite(r, body)) return *refused;
  // "Ids": the commodity ids as decimal texts joined by commas, in one string.
  const std::string ids = str(body, "Ids");
  if (ids.empty()) return json(R"({"Code":1,"Msg":"参数错误"})");
  WriteEffect effect{walks_, "offShelf", 0, 0};
  // Walks the list without copying it apart. For "12,34" the comma is at 2, giving 12; then at is
  // 3, the missing comma becomes the length 5, giving 34; at is now 6 and the loop ends. An empty
  // piece reads as 0, counts as an item and matches nothing.
  for (std::size_t at = 0; at <= ids.size();) {
    const std::size_t comma = std::min(ids.find(',', at), ids.size());
    const std::int64_t id = std::atoll(ids.substr(at, comma - at).c_str());
    at = comma + 1;
    ++effect.items;
    auto it = std::find_if(s_.inventory.begin(), s_.inventory.end(),
                           [&](const InventoryItem& x) { return id != 0 && x.commodityId == id && x.status == 10; });
    // A stuck item stays on sale although the reply reports success, as does an unknown id. The
    // client can only notice by reading the inventory again; a test sees changed below items.
    if (it == s_.inventory.end() || std::find(s_.stuck.begin(), s_.stuck.end(), it->assetId) != s_.stuck.end())
      continue;
    it->status = 0;
    it->statusInfo.clear();
    // Back to the state sell looks for: status 0 makes the item listable again, and id 0 keeps
    // change and offShelf from finding it.
    it->commodityId = 0;
    it->price = 0;
    ++effect.changed;
  }
  lastWrite_ = effect;
  return json(R"({"Code":0,"Msg":"成功"})");
}

namespace {

// Columns a text takes in a terminal: East Asian wide characters take two.
std::size_t displayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the UTF-8 sequence, and the mask below keeps its payload
    // bits. For E4 B8 AD the length is 3 and the mask 0x0f, giving 4, then 0x138, then 0x4e2d,
    // which lies in a wide range and takes two columns.
    std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : c & (0xff >> (len + 1));
    // The bound on i + k keeps a character cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3f);
    width += (cp >= 0x1100 && (cp <= 0x115f || (cp >= 0x2e80 && cp <= 0xa4cf) || (cp >= 0xac00 && cp <= 0xd7a3) ||
                               (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe30 && cp <= 0xfe4f) ||
                               (cp >= 0xff00 && cp <= 0xff60) || (cp >= 0xffe0 && cp <= 0xffe6)))
                 ? 2
                 : 1;
    i += len;
  }
  return width;
}

// Pads by columns, not bytes, so rows with Chinese names line up. Text that is already too wide is
// kept whole and pushes the rest of its row to the right.
std::string padRight(const std::string& text, std::size_t width) {
  std::size_t w = displayWidth(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

std::string padLeft(const std::string& text, std::size_t width) {
  std::size_t w = displayWidth(text);
  return w >= width ? text : std::string(width - w, ' ') + text;
}

}  // namespace

// Shows each inventory item beside Buff's price for the same asset. Orders without a matching item
// do not appear.
std::string youpinTable(const Scenario& s) {
  std::map<std::string, std::string> buffPrice;
  // Both sides build the same key from asset, class and instance id, text here and numbers below,
  // so ids must be plain decimals to match. If two orders share a key, the later price is shown.
  for (const auto& o : s.orders) buffPrice[o.assetid + "/" + o.classid + "/" + o.instanceid] = o.price;
  std::string out = padRight("item", 38) + padLeft("Buff price", 12) + padLeft("Youpin price", 14) + "  status\n";
  for (const auto& it : s.inventory) {
    auto key = fmt::format("{}/{}/{}", it.assetId, it.classId, it.instanceId);
    auto bp = buffPrice.find(key);
    std::string status = it.status == 10  ? "on sale"
                         : it.status == 0 ? "in inventory"
                                          : fmt::format("status {} {}", it.status, it.statusInfo);
    std::string name = it.name.empty() ? fmt::format("asset {}", it.assetId) : it.name;
    // The Youpin price is shown only for items on sale, since an item in the inventory may carry a
    // price that is not a listing.
    out += padRight(name, 38) + padLeft(bp == buffPrice.end() ? "-" : bp->second, 12) +
           padLeft(it.status == 10 ? fmtPrice(it.price) : "-", 14) + "  " + status + "\n";
  }
  return out;
}

}  // namespace fakemarket

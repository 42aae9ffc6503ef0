// A fake Buff + Youpin market that keeps state like the real ones: a seller with orders on sale on
// Buff, a Youpin inventory, two accounts with their user info and a listing key. Listing moves an
// item to status 10 at its price; re-pricing changes the price the inventory then reports. Replies can
// be scripted per call, and the shop can change between two walks of Buff's orders (a new Buff price,
// an item sold and listed again under a new commodity id, a Buff order sold). Taking a listing off sale
// moves it back to status 0 under no commodity id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace YAML {
class Node;
}

namespace fakemarket {

struct BuffOrder {
  std::string assetid, classid, instanceid, contextid = "2";
  std::string price;  // as Buff sends it: a decimal text
  std::string name;
};

struct InventoryItem {
  std::int64_t assetId = 0, classId = 0, instanceId = 0, templateId = 0;
  std::int64_t commodityId = 0;  // 0 until listed
  int status = 0;                // 0 not on sale, 10 on sale
  std::string statusInfo;
  double price = 0;  // the Youpin price while on sale
  std::string remark;
  std::string name;
};

// A reply the scenario puts in place of the market's own, for the n-th call of one operation.
struct Override {
  std::string op;  // buffUser, onSale, uuUser, key, inventory, change, sell, offShelf
  int call = 0;    // 1-based; 0 = every call
  int status = 200;
  std::string body;
  bool drop = false;  // close the connection without a reply
  bool hang = false;  // no reply at all: the connection is held until the market stops
  // A hostile market's tricks:
  std::string contentType;  // in place of the usual JSON type (a chosen charset, say)
  std::string tail;         // bytes appended to the body, as hexadecimal digits
  int gzipZerosMiB = 0;     // the body is this many MiB of zeros, sent gzip-compressed
  std::string location;     // a redirect there; "{plain}" stands for the plain-HTTP listener's origin
  int delayMs = 0;          // the reply comes this much later (the market's own reply when nothing else is set)
  std::string retryAfter;   // a "Retry-After" header with this value (a busy market: status 429 or 503)
};

// A change to the shop made as the `walk`-th walk of Buff's orders begins (the walk's request for page
// 1: a round of the program): between two rounds, as far as the program can tell.
struct ShopChange {
  int walk = 0;                  // 1-based
  std::string assetid;           // the item, by Steam asset id
  std::string price;             // its Buff order's new price; empty: unchanged
  std::int64_t commodityId = 0;  // its Youpin listing's new commodity id (sold and listed again); 0: unchanged
  bool sold = false;             // its Buff order is gone (sold on Buff, awaiting delivery)
  // A file the walk waits for before it is answered (at most a minute): a test changes the
  // program's folder between two rounds, and the round after it reads only what it finds then.
  std::string holdUntil;
};

// What one write request did to the Youpin listings: the items it named, and those of them whose price
// it changed (listed, or re-priced to another price than the listing had).
struct WriteEffect {
  int walk = 0;    // the walk of Buff's orders it came after
  std::string op;  // change, sell or offShelf
  int items = 0;
  int changed = 0;
};

struct Scenario {
  // Buff
  std::string buffUser;     // the "data" object of the user-info reply, raw JSON
  std::string buffSession;  // the value the "session" cookie must carry; empty: not checked
  std::vector<BuffOrder> orders;
  // Youpin
  std::string uuUser;    // the "Data" object of the user-info reply, raw JSON
  std::string uuToken;   // the bearer token required; empty: not checked
  std::string uuUserId;  // the id in the detection-key path
  std::string listingKey;
  std::vector<InventoryItem> inventory;
  // Assets (by Steam asset id) that the market reports as gone when a batch names them.
  std::vector<std::int64_t> vanished;
  // Assets (by Steam asset id) whose listing a delist request accepts and leaves on sale all the same.
  std::vector<std::int64_t> stuck;
  std::vector<Override> overrides;
  std::vector<ShopChange> changes;
};

// Reads a scenario file (JSON); throws std::runtime_error with a message on a bad file.
Scenario loadScenario(const std::string& text);
// Writes the market's current state in the scenario format.
std::string saveScenario(const Scenario& s);

struct Request {
  std::string method;
  std::string target;                               // path and query
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  bool drop = false;
  bool hang = false;
  bool gzipEncoded = false;  // the body is already gzip: sent as it is with "Content-Encoding: gzip"
  std::string location;
  int delayMs = 0;
  std::string retryAfter;  // sent as "Retry-After" when not empty
};

class Market {
 public:
  explicit Market(Scenario s) : s_(std::move(s)) {}
  // The origin of the plain-HTTP listener that "{plain}" in a redirect stands for.
  void setPlainOrigin(std::string origin) { plainOrigin_ = std::move(origin); }
  Reply handle(const Request& r);
  const Scenario& state() const { return s_; }
  // What the last request did, when it was a write the market answered itself; cleared by each request.
  const std::optional<WriteEffect>& lastWrite() const { return lastWrite_; }

 private:
  Reply route(const std::string& op, const Request& r);
  Reply buffUser(const Request& r);
  Reply onSale(const Request& r);
  Reply uuUser(const Request& r);
  Reply key(const Request& r);
  Reply inventory(const Request& r);
  Reply change(const Request& r);
  Reply sell(const Request& r);
  Reply offShelf(const Request& r);
  bool buffAuthorised(const Request& r) const;
  bool uuAuthorised(const Request& r) const;
  std::optional<Reply> readWrite(const Request& r, YAML::Node& body) const;

  Scenario s_;
  std::string plainOrigin_;
  std::map<std::string, int> calls_;
  std::int64_t nextCommodityId_ = 900000001;
  int walks_ = 0;  // walks of Buff's orders begun
  std::optional<WriteEffect> lastWrite_;
};

// The operation a request names, or empty text.
std::string operationOf(const std::string& method, const std::string& path);
// A query parameter of a target, or empty text.
std::string queryParam(const std::string& target, const std::string& name);

// `mib` MiB of zero bytes as one gzip member, compressed as hard as zlib can (about 1 KB per MiB).
std::string gzipZeros(int mib);

// A JSON string literal of `s`.
std::string jsonString(const std::string& s);

// A short table of the Youpin side: item, Buff price, Youpin price, status.
std::string youpinTable(const Scenario& s);

}  // namespace fakemarket

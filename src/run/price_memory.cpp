// The price memory: state/prices.json, read before the inventory walk and replaced in one step each
// time a batch is judged, so that a run killed at any moment leaves a file that reads.
#include "run/price_memory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/console.h"
#include "core/local_time.h"
#include "core/log.h"
#include "os/platform.h"
#include "text/json_read.h"
#include "text/json_write.h"
#include "text/keyed_hash.h"
#include "text/money.h"

namespace {

// Names tried for a file set aside in one second before giving up.
constexpr int kMaxAttempts = 1000;

// The name a file that cannot be read is set aside under: the local time, and "-2", "-3", ... for a
// second one in the same second.
std::string damagedName(std::time_t t, int attempt) {
  std::string name = fmt::format("{}.damaged-{}", kPriceMemoryPath, formatTime(localTimeOf(t), kFileStamp));
  if (attempt > 1) name += fmt::format("-{}", attempt);
  return name;
}

// What a run without references misses: the guard holds nothing, and with onlyChanged every listing is
// sent.
std::string withoutReferences(const Settings& s) {
  std::string out;
  if (s.maxDrop > 0) out = "价格保护不会拦下任何饰品";
  if (s.onlyChanged) out += std::string(out.empty() ? "" : "，") + "在售饰品都会重新改价";
  if (s.delistGone) out += std::string(out.empty() ? "" : "，") + "不会下架任何饰品";
  return out;
}

// A file that is there but cannot be read (too large, a link, a folder, no permission): said once,
// logged once, told in the notification, and left where it is. The run has no references and does
// not write the file, so that nothing is written over what the seller may still want.
void leaveUnread(PriceMemory& m, const Settings& s, const std::string& why) {
  const std::string path(kPriceMemoryPath);
  m.active = true;
  m.writable = false;
  m.unreadable = why;
  if (s.preview)
    sayf("价格记录文件 {} 无法读取（{}），本次预览没有上次设置的价格可比较，{}；文件保持原样", path, why,
         withoutReferences(s));
  else
    sayf("价格记录文件 {} 无法读取（{}），文件保持原样；本次运行没有上次设置的价格可比较，{}，也不会写入价格记录", path,
         why, withoutReferences(s));
  logger().error().str("path", path).str("error", why).msg("price memory error");
}

// Sets the file aside under an unused damaged name: the name, or why it could not be.
tl::expected<std::string, std::string> moveAside() {
  const std::string path(kPriceMemoryPath);
  const std::time_t now = std::time(nullptr);
  std::string moved = damagedName(now, 1);
  auto renamed = platform::renameNew(path, moved);
  for (int attempt = 2;
       attempt <= kMaxAttempts && !renamed && renamed.error().status == platform::Status::AlreadyExists; ++attempt) {
    moved = damagedName(now, attempt);
    renamed = platform::renameNew(path, moved);
  }
  if (!renamed) return tl::make_unexpected(renamed.error().text);
  return moved;
}

// A file that reads but does not parse: said once, logged once, and (in a real run) set aside.
// Without the move the run writes no file either, so that nothing is written over it.
void setAside(PriceMemory& m, const Settings& s, const std::string& why) {
  const std::string path(kPriceMemoryPath);
  if (s.preview) {
    sayf("价格记录文件 {} 无法读取（{}），本次预览没有上次设置的价格可比较，{}；文件保持原样", path, why,
         withoutReferences(s));
    logger().error().str("path", path).str("error", why).msg("price memory error");
    return;
  }
  const auto renamed = moveAside();
  if (renamed) {
    const std::string& moved = *renamed;
    sayf("价格记录文件 {} 无法读取（{}），已改名为 {} 保留；本次运行没有上次设置的价格可比较，{}", path, why, moved,
         withoutReferences(s));
    logger().error().str("path", path).str("error", why).str("movedTo", moved).msg("price memory error");
    m.active = true;
    m.writable = true;
    return;
  }
  sayf("价格记录文件 {} 无法读取（{}），也无法改名保留（{}）；本次运行没有上次设置的价格可比较，也不会写入价格记录",
       path, why, renamed.error());
  logger().error().str("path", path).str("error", why).str("moveError", renamed.error()).msg("price memory error");
}

// What a run that cannot write the file tells the seller, and what to do about it.
std::string unwrittenAdvice() {
  return fmt::format("请腾出磁盘空间，或移走占着 {}.tmp 这个名字的文件或文件夹，然后再运行", kPriceMemoryPath);
}

// Writes the whole memory in one step; false when it could not. The first failure of a run costs one
// line and one event, however many writes fail; the next write tries again, and the file on disk
// stays the last one written.
bool writeMemory(PriceMemory& m) {
  if (!m.writable) return true;
  const auto written = platform::makeDir(std::string(kPriceMemoryFolder)).and_then([&m] {
    return platform::replaceFile(std::string(kPriceMemoryPath), priceBookText(m.book, m.today));
  });
  if (written) {
    m.unsaved = false;
    m.saved = true;
    return true;
  }
  m.saved = false;
  if (!m.writeError.empty()) return false;
  const std::string& err = written.error();
  m.writeError = err;
  if (m.gated)
    sayf(
        "价格记录文件 {} 无法写入（{}），本次运行不再发送之后的批次：记不下发出的价格，下次运行的价格保护和onlyChanged"
        "就会拿错的价格比较。{}",
        kPriceMemoryPath, err, unwrittenAdvice());
  else
    sayf("价格记录文件 {} 无法写入（{}），本次运行照常进行；下次运行的价格保护可能用到较早的价格。{}", kPriceMemoryPath,
         err, unwrittenAdvice());
  logger().error().str("path", std::string(kPriceMemoryPath)).str("error", err).msg("price memory error");
  return false;
}

// The rows of a batch back as they were before it was sent: no pending price, no recorded listing;
// an entry made for its pending row alone goes.
void clearPending(PriceMemory& m, std::span<const MatchRow> rows) {
  for (const MatchRow& r : rows) {
    const auto it = m.book.find(r.assetId);
    if (it == m.book.end()) continue;
    PriceMemo& memo = it->second;
    if (memo.pending > 0 && !(memo.price > 0)) {
      m.book.erase(it);
      continue;
    }
    memo.pending = 0;
    memo.commodityId = 0;
    memo.setAt = 0;
    memo.remark.clear();
  }
}

// An id or a moment as the file writes it: decimal digits without a leading zero, above 0, within 64
// bits; 0 for anything else.
std::int64_t positiveDecimal(std::string_view s) {
  if (s.empty() || s[0] < '1' || s[0] > '9') return 0;
  std::int64_t id = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), id);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return id;
}

}  // namespace

// ---- The stage's side ----

PriceMemory loadPriceMemory(const Settings& settings, std::int64_t today, std::int64_t now, const KeptMemory* kept) {
  PriceMemory m;
  m.today = today;
  m.now = now;
  m.confirms = settings.onlyChanged || settings.delistGone;
  // The keys that use the memory: the guard compares with it, onlyChanged skips by it, delistGone
  // takes off sale by it.
  const bool used = settings.maxDrop > 0 || settings.onlyChanged || settings.delistGone;
  m.gated = used && !settings.preview;
  if (!used && settings.preview) return m;  // nothing to compare, nothing to write
  const auto text = platform::readRegularFile(std::string(kPriceMemoryPath), kPriceMemoryMaxBytes);
  tl::expected<PriceBook, std::string> book = text ? parsePriceBook(*text) : tl::unexpected(std::string());
  // In rounds, a file that the last round could not write, or that does not read back, is not what
  // the series knows: the round goes on from what the last one ended with, and writes it.
  if (kept != nullptr && kept->active && !settings.preview && (!kept->saved || !book)) {
    m.book = kept->book;
    std::erase_if(m.book, [&m](const auto& entry) { return m.today - entry.second.seenDay >= kForgetAfterDays; });
    m.active = true;
    m.writable = true;
    m.unsaved = true;
    const std::string path(kPriceMemoryPath);
    if (!kept->saved) {
      sayf("上一轮没能写入价格记录文件 {}，本轮沿用程序记住的价格记录，并再次尝试写入", path);
    } else if (!text) {
      sayf("价格记录文件 {} 无法读取（{}），本轮沿用程序记住的上一轮价格记录，并重新写入", path, text.error().text);
    } else if (const auto moved = moveAside()) {
      // A file that reads but does not parse is set aside all the same, never written over.
      sayf("价格记录文件 {} 无法读取（{}），已改名为 {} 保留；本轮沿用程序记住的上一轮价格记录，并重新写入", path,
           book.error(), *moved);
    } else {
      sayf("价格记录文件 {} 无法读取（{}），也无法改名保留（{}）；本轮沿用程序记住的上一轮价格记录，不写入价格记录",
           path, book.error(), moved.error());
      m.writable = false;
    }
    logger().info().str("path", path).str("why", kept->saved ? "unread" : "unsaved").msg("price memory kept");
    return m;
  }
  if (!text && text.error().status == platform::Status::NotFound) {
    m.active = used;
    m.writable = used && !settings.preview;
    return m;
  }
  // A run that does not use the memory leaves a file it cannot use to the next run that does.
  if (!text) {
    if (used) leaveUnread(m, settings, text.error().text);
    return m;
  }
  if (!book) {
    if (used) setAside(m, settings, book.error());
    return m;
  }
  m.book = std::move(*book);
  std::erase_if(m.book, [&m](const auto& entry) { return m.today - entry.second.seenDay >= kForgetAfterDays; });
  m.active = true;
  m.writable = !settings.preview;
  m.saved = true;
  if (used) logger().info().i64("prices", static_cast<std::int64_t>(m.book.size())).msg("price memory");
  return m;
}

KeptMemory keepForNextRound(const PriceMemory& m) {
  if (!m.active || !m.writable) return {};
  return KeptMemory{.book = m.book, .saved = m.saved && !m.unsaved, .active = true};
}

std::int64_t localToday() { return localDayOf(std::time(nullptr)); }

std::optional<double> priceReference(const PriceMemory& memory, std::int64_t assetId) {
  const auto it = memory.book.find(assetId);
  if (it == memory.book.end() || it->second.delisted > 0) return std::nullopt;
  return guardReference(it->second);
}

double guardReference(const PriceMemo& memo) { return std::max(memo.price, memo.pending); }

std::string remarkDigest(std::string_view remark) { return fmt::format("{:016x}", sipHash24(0, 0, remark)); }

bool priceUnchanged(const PriceMemory& m, std::int64_t assetId, std::int64_t commodityId, double price,
                    std::string_view remark) {
  const auto it = m.book.find(assetId);
  if (it == m.book.end()) return false;
  const PriceMemo& memo = it->second;
  if (commodityId <= 0 || memo.commodityId != commodityId || memo.setAt <= 0 || memo.pending > 0) return false;
  if (memo.remark.empty() || memo.remark != remarkDigest(remark)) return false;
  const std::int64_t age = m.now - memo.setAt;
  if (age < 0 || age >= kRefreshAfter.count()) return false;
  // In whole fen, as the guard measures: both are prices rounded to 0.01 yuan.
  return std::isfinite(price) && std::llround(memo.price * 100) == std::llround(price * 100);
}

void markSeen(PriceMemory& m, std::int64_t assetId) {
  noteOffSale(m, assetId);
  const auto it = m.book.find(assetId);
  if (it == m.book.end() || it->second.seenDay == m.today) return;
  it->second.seenDay = m.today;
  m.unsaved = true;
}

void noteHeld(PriceMemory& m, HeldItem item) {
  if (!m.writable) return;
  const auto it = m.book.find(item.assetId);
  if (it == m.book.end() || it->second.held) return;
  m.newlyHeld.push_back(std::move(item));
}

void noteReleased(PriceMemory& m, std::int64_t assetId) {
  const auto it = m.book.find(assetId);
  if (it == m.book.end() || !it->second.held) return;
  it->second.held = false;
  m.unsaved = true;
}

void keepSeen(PriceMemory& memory) {
  if (memory.unsaved) writeMemory(memory);
}

void markHeldAnnounced(PriceMemory& m) {
  if (m.newlyHeld.empty() && m.newlyGivenUp.empty()) return;
  for (const HeldItem& item : m.newlyHeld)
    if (const auto it = m.book.find(item.assetId); it != m.book.end()) it->second.held = true;
  for (const HeldItem& item : m.newlyGivenUp)
    if (const auto it = m.book.find(item.assetId); it != m.book.end()) it->second.givenUp = true;
  m.newlyHeld.clear();
  m.newlyGivenUp.clear();
  writeMemory(m);
}

GoneListing judgeGone(PriceMemory& m, std::int64_t assetId, std::int64_t commodityId, const std::string& name) {
  const auto it = m.book.find(assetId);
  if (it == m.book.end()) return GoneListing::NotOurs;
  PriceMemo& memo = it->second;
  if (memo.delisted > 0) {
    if (memo.delisted != commodityId) {
      // On sale under another listing: not one this program made; the marker has done its work.
      m.book.erase(it);
      m.unsaved = true;
      return GoneListing::NotOurs;
    }
    if (memo.givenUp) return GoneListing::GivenUp;
    memo.ineffective += 1;
    m.unsaved = true;
    if (memo.ineffective < kDelistTries) return GoneListing::NotTakenOff;
    if (m.writable)
      m.newlyGivenUp.push_back(
          HeldItem{.assetId = assetId, .name = name, .lastPrice = memo.price, .newPrice = 0, .drop = {}});
    return GoneListing::GivenUp;
  }
  return recordedListing(m, assetId, commodityId) ? GoneListing::Ours : GoneListing::NotOurs;
}

bool recordedListing(const PriceMemory& m, std::int64_t assetId, std::int64_t commodityId) {
  const auto it = m.book.find(assetId);
  if (it == m.book.end() || commodityId <= 0) return false;
  const PriceMemo& memo = it->second;
  if (memo.delisted > 0) return memo.delisted == commodityId;
  // A pending row is no success: whether its batch was taken is unknown.
  return memo.price > 0 && !(memo.pending > 0) && (memo.commodityId == 0 || memo.commodityId == commodityId);
}

void noteOffSale(PriceMemory& m, std::int64_t assetId) {
  const auto it = m.book.find(assetId);
  if (it == m.book.end() || it->second.delisted == 0) return;
  m.book.erase(it);
  m.unsaved = true;
}

void rememberDelisted(PriceMemory& m, std::span<const MatchRow> rows) {
  if (!m.active) return;
  for (const MatchRow& r : rows) {
    const auto it = m.book.find(r.assetId);
    if (it == m.book.end()) continue;
    PriceMemo& memo = it->second;
    memo.delisted = r.commodityId;
    memo.commodityId = 0;
    memo.setAt = 0;
    memo.remark.clear();
    memo.pending = 0;
    memo.held = false;
  }
  writeMemory(m);
}

bool markPending(PriceMemory& m, std::span<const MatchRow> rows) {
  if (!m.active) return true;
  if (m.gated && !m.writeError.empty()) return false;
  // A file that could not be read is not written either: what this run sent would be unknown to the
  // run that reads it again.
  if (m.gated && !m.writable) {
    if (!m.unwritableSaid)
      sayf(
          "价格记录文件 {} 无法读取，也就记不下本次发出的价格：本次运行不发送任何批次，以免下次运行的价格保护和"
          "onlyChanged拿错的价格比较。请先解决上面说的问题",
          kPriceMemoryPath);
    m.unwritableSaid = true;
    return false;
  }
  for (const MatchRow& r : rows) {
    if (r.assetId <= 0 || !std::isfinite(r.newPrice) || !(r.newPrice > 0)) continue;
    const auto [it, made] = m.book.try_emplace(r.assetId);
    PriceMemo& memo = it->second;
    if (made) memo.seenDay = m.today;
    memo.pending = r.newPrice;
    // Only a reply that says the batch was done whole records its listings again.
    memo.commodityId = 0;
    memo.setAt = 0;
    memo.remark.clear();
  }
  if (writeMemory(m) || !m.gated) return true;
  // Not sent: the run's memory says so, as the file still does.
  clearPending(m, rows);
  return false;
}

void putBack(PriceMemory& m, std::span<const MatchRow> rows) {
  if (!m.active) return;
  clearPending(m, rows);
  writeMemory(m);
}

void rememberPrices(PriceMemory& m, std::span<const MatchRow> rows, BatchDone done, std::string_view remark) {
  if (!m.active) return;
  if (done != BatchDone::All) {
    // A partial success says how many items were done, not which: each row either has its new price
    // or kept the one its reference holds (or the market no longer has it). The higher of the two is
    // never below the price on sale, so the guard never measures a cut from a price that was not set.
    for (const MatchRow& r : rows) {
      const auto it = m.book.find(r.assetId);
      if (done == BatchDone::Some && it != m.book.end() && it->second.price > 0 && r.newPrice > it->second.price) {
        it->second.price = r.newPrice;
        it->second.seenDay = m.today;
      }
    }
    clearPending(m, rows);
    writeMemory(m);
    return;
  }
  const std::string digest = remarkDigest(remark);
  for (const MatchRow& r : rows) {
    if (r.assetId <= 0 || !std::isfinite(r.newPrice) || !(r.newPrice > 0)) continue;
    PriceMemo& memo = m.book[r.assetId];
    memo.price = r.newPrice;
    memo.pending = 0;
    memo.seenDay = m.today;
    // The listing has this price now; an item listed in this batch has no commodity id yet, and its
    // first re-price is sent.
    if (m.confirms && r.commodityId > 0 && m.now > 0) {
      memo.commodityId = r.commodityId;
      memo.setAt = m.now;
      memo.remark = digest;
    } else {
      memo.commodityId = 0;
      memo.setAt = 0;
      memo.remark.clear();
    }
  }
  writeMemory(m);
}

// ---- The guard's arithmetic ----

double dropPercent(double reference, double price) {
  const double ref = std::round(reference * 100), now = std::round(price * 100);
  if (!(ref > 0)) return 0;
  // Whole numbers of fen: the difference and the product are exact, and the one division rounds once,
  // so a drop of exactly 30% gives exactly 30.
  return (ref - now) * 100 / ref;
}

bool heldByGuard(double reference, double price, double maxDrop) { return dropPercent(reference, price) > maxDrop; }

std::string percentText(double percent, double limit) {
  double scale = 100;
  for (int decimals = 2; decimals <= 6; ++decimals, scale *= 10) {
    const double shown = std::round(percent * scale) / scale;
    if (shown > limit || !(percent > limit)) return shortestPlain(shown);
  }
  return shortestPlain(percent);
}

// ---- The file's text ----

std::string dayText(std::int64_t day) {
  const std::int64_t z = day + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d);
}

std::optional<std::int64_t> parseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = starts[k]; i < starts[k] + lengths[k]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[k] = parts[k] * 10 + (text[i] - '0');
    }
  if (parts[0] < 1970 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
  const std::int64_t day = dayNumber(parts[0], parts[1], parts[2]);
  if (dayText(day) != text) return std::nullopt;  // 2026-02-30 and the like
  return day;
}

std::string priceBookText(const PriceBook& book, std::int64_t today) {
  std::string out = "{\"version\":1,\"prices\":[";
  bool first = true;
  for (const auto& [asset, memo] : book) {
    if (today - memo.seenDay >= kForgetAfterDays) continue;
    std::string entry = "{";
    appendJsonKey(entry, "asset");
    appendJsonString(entry, std::to_string(asset));
    entry += ',';
    appendJsonKey(entry, "price");
    // An entry made for its pending row alone has the pending price as its price in the file.
    if (!appendJsonFloat(entry, memo.price > 0 ? memo.price : memo.pending))
      continue;  // never in the book; never a file that cannot be read
    entry += ',';
    appendJsonKey(entry, "seen");
    appendJsonString(entry, dayText(memo.seenDay));
    if (memo.held) {
      entry += ',';
      appendJsonKey(entry, "held");
      appendJsonBool(entry, true);
    }
    if (memo.commodityId > 0 && memo.setAt > 0) {
      entry += ',';
      appendJsonKey(entry, "commodity");
      appendJsonString(entry, std::to_string(memo.commodityId));
      entry += ',';
      appendJsonKey(entry, "setAt");
      entry += std::to_string(memo.setAt);
      if (!memo.remark.empty()) {
        entry += ',';
        appendJsonKey(entry, "remark");
        appendJsonString(entry, memo.remark);
      }
    }
    if (memo.pending > 0) {
      entry += ',';
      appendJsonKey(entry, "pending");
      appendJsonFloat(entry, memo.pending);
    }
    if (memo.delisted > 0) {
      entry += ',';
      appendJsonKey(entry, "delisted");
      appendJsonString(entry, std::to_string(memo.delisted));
      if (memo.ineffective > 0) {
        entry += ',';
        appendJsonKey(entry, "ineffective");
        entry += std::to_string(memo.ineffective);
      }
      if (memo.givenUp) {
        entry += ',';
        appendJsonKey(entry, "givenUp");
        appendJsonBool(entry, true);
      }
    }
    out += first ? "\n" : ",\n";
    out += entry + "}";
    first = false;
  }
  return out + "\n]}\n";
}

tl::expected<PriceBook, std::string> parsePriceBook(std::string_view text) {
  auto bad = [](std::string why) { return tl::unexpected(std::move(why)); };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The reader lets a value that the end of the text cuts off run to the end. A cut-off file shows as
  // an object or a price list that does not end in its own closing bracket (or as one that has lost
  // its list or version), wherever the cut falls.
  const JsonValue root = jsonWhole(text);
  if (root.kind() != JsonValue::Kind::Object || root.raw().back() != '}') return bad("不是完整的JSON对象");
  const std::size_t end = static_cast<std::size_t>(root.raw().data() - text.data()) + root.raw().size();
  for (std::size_t i = end; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) > 0x20) return bad("JSON对象之后还有其他内容");
  static constexpr std::string_view kTop[] = {"version", "prices"};
  JsonValue top[std::size(kTop)];
  root.getEach(kTop, top);
  if (top[0].kind() != JsonValue::Kind::Number || top[0].raw() != "1") return bad("version不是1");
  if (top[1].kind() != JsonValue::Kind::Array || top[1].raw().back() != ']') return bad("prices不是完整的列表");

  PriceBook book;
  std::size_t n = 0;
  for (const JsonValue& e : readList(top[1])) {
    ++n;
    static constexpr std::string_view kFields[] = {"asset",  "price",   "seen",     "held",        "commodity", "setAt",
                                                   "remark", "pending", "delisted", "ineffective", "givenUp"};
    JsonValue f[std::size(kFields)];
    e.getEach(kFields, f);
    const std::int64_t asset = f[0].kind() == JsonValue::Kind::String ? positiveDecimal(readString(f[0])) : 0;
    const double price = f[1].kind() == JsonValue::Kind::Number ? readPrice(f[1]) : 0;
    const std::optional<std::int64_t> seen =
        f[2].kind() == JsonValue::Kind::String ? parseDay(readString(f[2])) : std::nullopt;
    if (e.kind() != JsonValue::Kind::Object || asset == 0 || !std::isfinite(price) || !(price > 0) || !seen)
      return bad(fmt::format("第{}条价格记录无效", n));
    PriceMemo memo{.price = price, .seenDay = *seen, .held = f[3].kind() == JsonValue::Kind::True};
    // A listing that does not read is no listing: the item is sent, never skipped.
    const std::int64_t commodity = f[4].kind() == JsonValue::Kind::String ? positiveDecimal(readString(f[4])) : 0;
    const std::int64_t setAt = f[5].kind() == JsonValue::Kind::Number ? positiveDecimal(f[5].raw()) : 0;
    if (commodity > 0 && setAt > 0) {
      memo.commodityId = commodity;
      memo.setAt = setAt;
      if (f[6].kind() == JsonValue::Kind::String) memo.remark = readString(f[6]);
    }
    // A pending price that does not read is none: the entry's price is the reference.
    if (const double pending = f[7].kind() == JsonValue::Kind::Number ? readPrice(f[7]) : 0;
        std::isfinite(pending) && pending > 0)
      memo.pending = pending;
    // A delist marker that does not read is none: the entry is a price record again.
    if (const std::int64_t delisted = f[8].kind() == JsonValue::Kind::String ? positiveDecimal(readString(f[8])) : 0;
        delisted > 0) {
      memo.delisted = delisted;
      memo.ineffective = f[9].kind() == JsonValue::Kind::Number ? positiveDecimal(f[9].raw()) : 0;
      memo.givenUp = f[10].kind() == JsonValue::Kind::True;
    }
    book[asset] = memo;
  }
  return book;
}

// The price memory of the price guard (maxDrop): the last price this program set with success for
// each Steam asset, kept from run to run in state/prices.json in the program folder. A batch judged
// 成功 sets its rows' references to their new prices; one judged 部分成功 never lowers a reference (it
// does not say which of its items were done), and one that names 0 items done changes nothing. A
// match whose new price lies more than maxDrop percent below its reference is left alone. A run with
// maxDrop starts the file; from then on every real run keeps it up to date, one without maxDrop too,
// so that a seller who removes the key for one run to lower a price on purpose moves the reference
// with it. A preview never writes it, and a run without maxDrop or onlyChanged and without the file
// neither reads nor writes anything.
//
// The memory also knows which assets the guard holds, so that the seller hears of a hold once: an
// asset the guard begins to hold is named in the run's notification and then marked held; it stays
// marked, and is not named again, until the guard lets a new price of it through.
//
// With onlyChanged the memory also knows on which Youpin listing (commodity id), when and with which
// remark a batch done whole set an asset's price: a listing whose new price and remark are the ones
// set there less than kRefreshAfter ago is not sent again. A run with onlyChanged starts and keeps the
// file as one with maxDrop does.
//
// What was sent is never unknown to the next run. Before a batch goes out its rows are written down
// as pending (the price about to be sent, beside the last price set); the reply turns them into set
// prices or puts them back. A pending row that a later run finds (the reply never came, the second
// write failed, the process was killed between the two) is unknown: onlyChanged sends it, and the
// guard measures from the higher of its two prices. With maxDrop or onlyChanged a batch goes out only
// once its pending rows are on disk; after a write that fails, no further batch of the run is sent.
//
// With delistGone a listing this program listed or re-priced with success (an entry with a price, no
// pending row, and the listing's commodity id or none known yet) whose Buff order is gone is taken off
// sale. An accepted delist turns its entry into a marker of that listing (`delisted`): the price is
// no reference any more, and a later Buff order for the item lists it afresh. A marked listing that a
// later run still finds on sale was not taken off ("下架未生效"): it is delisted again, and after
// kDelistTries such runs it is left alone and named once in a notification. The marker goes when the
// item is matched again (Buff sells it again), found off sale, or found under another commodity id.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/local_time.h"
#include "market/notify.h"
#include "run/run_report.h"
#include "run/settings.h"

// What the memory holds of one asset.
struct PriceMemo {
  double price = 0;          // yuan, above 0
  std::int64_t seenDay = 0;  // the local day (days since 1970-01-01) a run last matched the asset
  bool held = false;         // the guard holds it, and a run's notification has named it
  // The listing the price was set on by a batch done whole in a run with onlyChanged, and when
  // (seconds since 1970-01-01 UTC); both 0: no listing is known to have the price. `remark` is the
  // remarkDigest of the remark sent with it; empty: not known (a file from before it was kept).
  std::int64_t commodityId = 0;
  std::int64_t setAt = 0;
  std::string remark{};
  // A price sent in a batch whose reply has not been recorded; 0: none. An entry made for a pending
  // row alone has price 0 in the run that made it, and is written with the pending price as its price.
  double pending = 0;
  // delistGone: the listing (commodity id) a delist batch was accepted for; 0: none. Such an entry is
  // no price record: `price` only keeps the file's form.
  std::int64_t delisted = 0;
  std::int64_t ineffective = 0;  // the runs that found that listing still on sale afterwards
  bool givenUp = false;          // left alone after kDelistTries, and a run's notification named it

  bool operator==(const PriceMemo&) const = default;
};
// By Steam asset id.
using PriceBook = std::map<std::int64_t, PriceMemo>;

// The memory as one run holds it.
struct PriceMemory {
  PriceBook book;
  std::int64_t today = 0;  // the local day the file was read: what "seen" means in this run
  std::int64_t now = 0;    // the moment the file was read (seconds since 1970): what "set" means
  bool active = false;     // the run keeps references: it has maxDrop or onlyChanged, or the file was there
  bool confirms = false;   // onlyChanged: a batch done whole records the listings of its rows
  bool writable = false;   // a real run that keeps references and may write the file
  bool gated = false;      // maxDrop or onlyChanged: a batch is sent only once its pending rows are on disk
  bool unsaved = false;    // a seen day or a held mark moved since the file was read or written
  // Why a write failed (said once; every later write is tried all the same); empty: none did. With
  // `gated`, no batch is sent after it: the file would no longer say what was sent.
  std::string writeError;
  bool unwritableSaid = false;  // gated, and the file could not be read: no batch is sent, said once
  // The assets the guard began to hold in this run (not marked held), in the order of the walk; a
  // real run only, since a preview keeps no marks.
  std::vector<HeldItem> newlyHeld{};
  // delistGone: the listings left alone in this run after kDelistTries delists without effect (not
  // named yet), in the order of the walk; a real run only.
  std::vector<HeldItem> newlyGivenUp{};
  // Why a file that is there could not be read (too large, not a regular file, no permission); it
  // was left where it is, and the run neither compares with it nor writes it. Empty otherwise.
  std::string unreadable;
  // The file holds the book: it was read or last written whole, and nothing failed since.
  bool saved = false;
};

// What a series of rounds keeps of its latest memory between two rounds: a round whose file the last
// round could not write, or that does not read back, goes on from this.
struct KeptMemory {
  PriceBook book;
  bool saved = false;   // the file holds `book`
  bool active = false;  // the round kept a memory it could write
};

// The file, relative to the program folder (the working directory), and its folder.
inline constexpr std::string_view kPriceMemoryFolder = "state";
inline constexpr std::string_view kPriceMemoryPath = "state/prices.json";
// The largest file read: far above any real shop (an entry takes some 60 bytes), so that a file that
// is anything but a price memory (a link to an endless file, say) is refused from its size.
inline constexpr std::uint64_t kPriceMemoryMaxBytes = std::uint64_t{64} << 20;
// An entry that no run has matched for this many days is left out when the file is next written.
inline constexpr std::int64_t kForgetAfterDays = 60;
// With onlyChanged, a listing is sent again once this long has passed since this program set its
// price, even when the price is the same: a price changed by hand on Youpin, or reset by the market,
// is put back at least this often.
inline constexpr std::chrono::seconds kRefreshAfter = std::chrono::hours(24);
// delistGone: a listing found on sale after this many accepted delists of it is left alone.
inline constexpr std::int64_t kDelistTries = 3;

// ---- The stage's side ----

// Reads state/prices.json for a run with `settings` (maxDrop, onlyChanged, preview) on local day `today`
// at `now` (seconds since 1970; before the inventory walk); entries not seen for kForgetAfterDays are
// no references any more. A missing file is no reference at all. Only a regular file of at most
// kPriceMemoryMaxBytes is read, never one through a symbolic link. With maxDrop or onlyChanged:
// - a file that reads but does not parse is reported (one line, one error event) and set aside under
//   the name prices.json.damaged-<local time>, never deleted (a preview only reports it and leaves
//   it in place); the run goes on without references;
// - a file that cannot be read (too large, a link, a folder, no permission) is reported (one line, one
//   error event, and PriceMemory::unreadable for the notification) and left where it is; the run
//   goes on without references, and does not write the file.
// Without either key such a file is left as it is, unreported.
// In rounds, `kept` is the memory the previous round ended with: when that round could not write the
// file, or the file does not read back (gone, unreadable, damaged), the round goes on from `kept` (said
// on the console) and writes it at the next chance, so that a series never forgets what it set or told.
PriceMemory loadPriceMemory(const Settings& settings, std::int64_t today, std::int64_t now,
                            const KeptMemory* kept = nullptr);
// What a series keeps of a round's memory for the next round.
KeptMemory keepForNextRound(const PriceMemory& memory);
// The local day of the clock (days since 1970-01-01): what a run takes for today.
std::int64_t localToday();
// The reference of a Steam asset, or nullopt when this program never set its price.
std::optional<double> priceReference(const PriceMemory& memory, std::int64_t assetId);
// onlyChanged: true when the listing `commodityId` of the asset has `price` and `remark` already, as a
// batch done whole set them less than kRefreshAfter ago (a record from a later moment than
// `memory.now`, a clock set back, counts as old). No record, another listing, another price, another
// or an unknown remark, a pending row or an older record: false.
bool priceUnchanged(const PriceMemory& memory, std::int64_t assetId, std::int64_t commodityId, double price,
                    std::string_view remark);
// The remark as the memory records it: a fixed-key hash in 16 hex digits (the remark itself can be long).
std::string remarkDigest(std::string_view remark);
// The inventory walk matched the asset: its entry, if any, is seen today and does not expire.
void markSeen(PriceMemory& memory, std::int64_t assetId);
// The guard holds a matched asset: one not marked held joins the run's newly held items.
void noteHeld(PriceMemory& memory, HeldItem item);
// The guard let a matched asset's new price through: its held mark goes, so a later hold is news.
void noteReleased(PriceMemory& memory, std::int64_t assetId);
// The end of the inventory walk: the file is written when seen days or held marks moved, so that the
// references of items the guard holds, in a run that sends nothing, do not expire either.
void keepSeen(PriceMemory& memory);
// The run's notification has been made (sent, or there was no target to send it to): the newly held
// items are marked held, the listings newly given up marked so, and the file is written.
void markHeldAnnounced(PriceMemory& memory);
// delistGone: what the memory says of a listing on sale on Youpin whose Buff order is gone.
enum class GoneListing {
  NotOurs,      // no record of this program pricing it with success (or one of another listing)
  Ours,         // listed or re-priced with success by this program: to be delisted
  NotTakenOff,  // a delist of this very listing was accepted, and it is still on sale: delisted again
  GivenUp,      // the same after kDelistTries: left alone (named once: PriceMemory::newlyGivenUp)
};
// Judges one such listing (`commodityId`, the walk's `name` for the notification) and moves its marker:
// a NotTakenOff counts one more run without effect; a marker of another listing goes.
GoneListing judgeGone(PriceMemory& memory, std::int64_t assetId, std::int64_t commodityId, const std::string& name);
// Whether the memory holds a record of this program pricing the listing with success, or of its
// accepted delist (the safety valve counts such listings on sale).
bool recordedListing(const PriceMemory& memory, std::int64_t assetId, std::int64_t commodityId);
// An item found off sale (or matched, through markSeen): a delist marker of it goes.
void noteOffSale(PriceMemory& memory, std::int64_t assetId);
// A delist batch was accepted: each row's entry becomes the marker of its listing, and the file is
// written at once.
void rememberDelisted(PriceMemory& memory, std::span<const MatchRow> rows);
// What the reply of a batch says of its rows.
enum class BatchDone {
  All,   // 成功 / 改价成功: every row has its new price
  Some,  // 部分成功: some rows have their new price, which ones is unknown
  None,  // 部分成功 that names 0 items done: every row kept the price it had
};
// A batch is about to be sent: its rows become pending at their new prices and the file is written.
// False when the batch must not be sent: the memory is gated and this write (or an earlier one of
// the run) failed, or the file could not be read and so is not written; the rows are then put back
// in the run's memory as they were.
[[nodiscard]] bool markPending(PriceMemory& memory, std::span<const MatchRow> rows);
// A batch was judged: with All, each row's new price becomes its asset's reference (and, in a run that
// confirms, its listing is recorded, set now, with `remark`); with Some, a row's reference only rises
// (the higher of it and the new price) and a row without one gets none, so that a reference is never
// below the price the item is really on sale at; with None nothing changes but the pending marks. Any
// but All drops the rows' recorded listings. The file is written again at once. Nothing happens in a
// run that keeps no references.
void rememberPrices(PriceMemory& memory, std::span<const MatchRow> rows, BatchDone done, std::string_view remark = {});
// The market refused a batch: its rows are put back as they were before it was sent (their listings
// dropped), and the file is written.
void putBack(PriceMemory& memory, std::span<const MatchRow> rows);
// The reference of an asset as the guard takes it: its price, or the pending price when higher.
double guardReference(const PriceMemo& memo);

// ---- The guard's arithmetic ----

// How far `price` lies below `reference`, in percent of the reference, both taken in whole fen (0.01
// yuan) so that a drop of exactly the limit is not taken for more; negative when the price is higher.
double dropPercent(double reference, double price);
// True when `price` lies more than `maxDrop` percent below `reference`.
bool heldByGuard(double reference, double price, double maxDrop);
// A drop in percent as the messages show it: two decimals at most (trailing zeros dropped), more
// where two would round it down to the limit it passed.
std::string percentText(double percent, double limit);

// ---- The file's text, for tests ----

// A day number (core/local_time's dayNumber) written as YYYY-MM-DD.
std::string dayText(std::int64_t day);
// A date as YYYY-MM-DD from 1970 to 9999, or nullopt.
std::optional<std::int64_t> parseDay(std::string_view text);

// The file as written on day `today`:
//   {"version":1,"prices":[
//   {"asset":"31234567890","price":12.13,"seen":"2026-12-16"},
//   {"asset":"31234567891","price":500,"seen":"2026-12-16","held":true},
//   {"asset":"31234567892","price":8.5,"seen":"2026-12-16","commodity":"900000001","setAt":1765870000},
//   ...
//   ]}
// in ascending asset order, without the entries seen kForgetAfterDays days or more before `today`.
// "held" is written only for a held asset, "commodity" and "setAt" (and "remark", when known) only for
// a recorded listing, "pending" only for a pending row, "delisted" (and "ineffective", "givenUp" when
// set) only for a delist marker; a reader that knows only the first three members passes over them.
std::string priceBookText(const PriceBook& book, std::int64_t today);
// Reads that text back; the reason in Chinese for anything else: a text that is not one whole JSON
// object (a cut-off file), another version, or an entry without a decimal asset id, a price above 0
// or a date. A leading byte-order mark (an editor's) is allowed. An entry is held
// when its "held" is true; without it, or with anything else there, it is not. An entry has a listing
// when "commodity" is a decimal id above 0 and "setAt" a whole number above 0; otherwise it has none.
// An entry is pending when "pending" is a number above 0; anything else there is no pending price.
tl::expected<PriceBook, std::string> parsePriceBook(std::string_view text);

// The run report: one CSV file per run in the folder "reports", named after the local start time,
// one row per matched item. A row is written, and put on disk, as soon as the item's outcome is
// known, so that a run stopped at any point leaves a report that says truthfully what was sent and
// what came back. A report that cannot be written costs one console line and one log event; the run
// goes on as if there were no report.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One matched item as the report and the preview show it.
struct MatchRow {
  std::size_t seq = 0;  // the order in which the inventory matched it, from 0
  std::int64_t assetId = 0;
  std::int64_t templateId = 0;
  std::int64_t commodityId = 0;
  std::string name;  // empty when the inventory gives none
  double buffPrice = 0;
  double newPrice = 0;
  std::string action;      // 改价, 上架, or why the item is left alone
  bool priced = true;      // false for an item with no Buff price (no longer on sale there): no price cells
  double onSalePrice = 0;  // a listing to delist: the price this program last set on it, 0: not known
  // The price the price memory says this program last set on the item's listing; 0: not known.
  double lastSetPrice = 0;
  // false for a Buff order the Youpin inventory lacks: its Buff price, and no new price cell
  bool newPriced = true;
};

// The outcomes a row can have.
inline constexpr std::string_view kOutcomeDone = "成功";
inline constexpr std::string_view kOutcomeFailed = "失败";
inline constexpr std::string_view kOutcomeNotSent = "未发送";
inline constexpr std::string_view kOutcomePreview = "预览";
// A batch sent when the run was interrupted, its reply never read: the market may have taken it.
inline constexpr std::string_view kOutcomeUnknown = "结果未知";
// The note of rows not sent because the price memory could not record them first.
inline constexpr std::string_view kUnrecordedNote = "价格记录无法写入，没有发送";
// A partial success with the number of items the reply named for the whole batch.
std::string partlyOutcome(std::int64_t count);

// The action of an item on sale on Youpin whose asset is no longer on sale on Buff.
inline constexpr std::string_view kNotOnBuffAction = "不处理：悠悠有品在售，但Buff上已不在售";
// The action of a Buff order whose item the Youpin inventory lacks.
inline constexpr std::string_view kNotInYoupinAction = "Buff在售，悠悠有品库存里没有";
// The action of an item on sale on Youpin that onlyChanged does not re-price: its listing has the new
// price already.
inline constexpr std::string_view kUnchangedAction = "不改价：价格未变";

// delistGone: the action of a listing taken off sale, of one a delist accepted before that is still on
// sale, of one left alone after kDelistTries such delists, and the note of rows the safety valve keeps.
inline constexpr std::string_view kDelistAction = "下架";
inline constexpr std::string_view kDelistAgainAction = "下架未生效";
inline constexpr std::string_view kDelistGivenUpAction = "不处理：多次下架未生效，不再下架";
inline constexpr std::string_view kDelistValveNote = "不下架：一次要下架的太多";

// The note of rows that were to be sent when the run stopped, and of rows the quota held back.
inline constexpr std::string_view kNoteStopped = "运行中途停止，未发送";
std::string quotaNote(std::int64_t maxCount);

// The lists of rows a report holds, each in the order its rows were added.
enum class RowList {
  Change,       // the matches to re-price, row for row beside Matches::changeItems
  Sell,         // the matches to list, row for row beside Matches::sellItems
  Skipped,      // the matches left alone (written at once)
  NotOnBuff,    // on sale on Youpin, no longer on sale on Buff (held until the next write)
  Delist,       // delistGone: listings of this program's to take off sale, row for row beside Matches::goneItems
  NotInYoupin,  // Buff orders whose item the Youpin inventory lacks (held until the next write)
};

// What an interrupt found in the live report: its file, and the batch on its way, if any.
struct InterruptedReport {
  bool live = false;               // a live report was there
  bool verbose = false;            // its run asked for the seller's console (LiveReport)
  std::string path;                // the report's file; empty: none was made
  std::int64_t batch = 0;          // the batch on its way, numbered as the console shows it; 0: none
  RowList list = RowList::Change;  // the list that batch is of
  std::size_t items = 0;           // its rows
};

// Consecutive rows of one list.
struct RowRange {
  RowList list = RowList::Change;
  std::size_t first = 0;
  std::size_t count = 0;
};

// The report of one run. It owns its rows: uuInventory adds them, the batch stages and the preview
// write them as their outcomes become known, and a stop or an interrupt writes those still pending
// (the rows of Change, Sell and Delist not written yet).
//
// Threads and lifetime: the run's own thread calls every member. The interrupt handler, on a thread
// of its own, reaches a report only through interruptLiveReport(), and only while a LiveReport names
// it; every member that changes the report, and the interrupt, hold one plain mutex (the same for
// every report), so the interrupt sees each list whole. The driver makes the report with its run and
// names it live (LiveReport) right after; the LiveReport goes before the report does, so the
// interrupt never reaches a report that is gone.
class RunReport {
 public:
  // A report that keeps its rows and writes no file (a stage tested without one).
  RunReport();
  // The report of a run that started at `start`. The file, reports/<local start time>.csv
  // (reports/YYYYMMDD/<local start time>.csv with `dayFolder`, for rounds), is made when the first row
  // is ready (never replacing a file: a second run in the same second gets "-2", "-3", ... after the
  // time), with the byte-order mark and the header row, and its path is logged then. On failure: one
  // console line, one error event, and every later write does nothing.
  RunReport(std::time_t start, bool dayFolder);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // Rounds: the report goes into reports/YYYYMMDD/ (once "every" is known, before the first row).
  void inDayFolder();

  // Adds `row` to `list` (its seq becomes the count of rows added before it, over every list) and
  // returns its place there. A row of Change, Sell or Delist is pending until it is written.
  std::size_t add(RowList list, MatchRow row);
  // The rows of `list` (the run's thread; valid until the next add).
  std::span<const MatchRow> rows(RowList list) const;
  // The rows of `range`.
  std::span<const MatchRow> rows(const RowRange& range) const;

  // Writes the rows of `range`, whose outcome is now known, in one write, then puts the file on disk.
  // `batch` is the batch number as the console shows it, 0 for none; `msg` is the batch reply's "Msg"
  // or a note.
  void write(const RowRange& range, std::int64_t batch, std::string_view outcome, std::string_view msg);
  // A batch's rows are on their way: sent, their reply not read yet.
  void sending(const RowRange& range);
  // Rows whose outcome is known at once but that do not make the report by themselves (the items on
  // sale on Youpin and no longer on Buff): they go into the file with the next rows written, at a
  // stop, or at the end of the run. So the report is still made, and logged, with the first row of a
  // match.
  void hold(const RowRange& range, std::string_view outcome, std::string_view msg);
  // The run stops: every pending row is written as not sent, and the held rows.
  void stopped();
  // The run ends: the rows still held are written.
  void finish();
  // The file's path, or empty text while none has been made.
  std::string path() const;
  // Why the report could not be written (made or written on), or empty text when nothing failed.
  std::string writeError() const;

  struct State;

 private:
  friend InterruptedReport interruptLiveReport(std::string_view what);
  std::unique_ptr<State> state_;
};

// Names `report` as the run's live report, the one an interrupt writes, for the guard's life.
class LiveReport {
 public:
  // `verbose`: the run's settings ask for the seller's console (InterruptedReport::verbose).
  explicit LiveReport(RunReport& report, bool verbose = false);
  ~LiveReport();
  LiveReport(const LiveReport&) = delete;
  LiveReport& operator=(const LiveReport&) = delete;
};

// The run is interrupted (`what`: Ctrl+C, a signal, a closed window), from another thread: the live
// report, if any, writes the rows of a batch on its way with kOutcomeUnknown, every other pending row
// as not sent, and the held rows; then it writes nothing more. Nothing happens without a live report.
// Returns what it found, for the one line the seller's console says of it.
InterruptedReport interruptLiveReport(std::string_view what);

// ---- The file's text, for tests ----

// The folder of the reports of one day, for rounds: reports/YYYYMMDD.
std::string reportDayFolder(const std::tm& local);
// The name of the report of a run started at `local` time; `attempt` 1 is the plain name.
std::string reportFileName(const std::tm& local, int attempt);
// The byte-order mark and the header row.
std::string reportHeader();
// One row, ending in CR LF.
std::string reportLine(const MatchRow& row, std::int64_t batch, std::string_view outcome, std::string_view msg);

// ---- Old reports (config.txt's keepReportsDays) ----

// At the start of a run with keepReportsDays: removes from reports/ every day folder whose day lies
// more than `keepDays` days before the local day of `now` (0: none is removed). Only what this
// program makes is removed: the folders named by reportFolderDay, in them only regular files named
// as isReportOf says, and a folder only once it is empty. Anything else stays where it is (a link
// is never followed). What was removed is one console line and one log event; what could not be,
// one line and one error event; neither stops the run.
void removeOldReports(std::int64_t keepDays, std::time_t now);
// The day a name in reports/ stands for, in days since 1970-01-01, when it is the name of a day
// folder this program makes (YYYYMMDD of a real date, 1970 on); nullopt for any other name.
std::optional<std::int64_t> reportFolderDay(std::string_view name);
// Whether `name` is the name of a report this program makes in the day folder `folder`: the folder's
// own YYYYMMDD, "-", HHMMSS of a real time, and ".csv", or "-N.csv" with N as reportFileName counts.
bool isReportOf(std::string_view folder, std::string_view name);

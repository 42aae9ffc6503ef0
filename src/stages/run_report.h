// The run report: one CSV file per run in the folder "reports", named after the local start time,
// one row per matched item. A row is written, and put on disk, as soon as the item's outcome is
// known, so that a run stopped at any point leaves a report that says truthfully what was sent and
// what came back. A report that cannot be written costs one console line and one log event; the run
// goes on as if there were no report.
#pragma once

#include <cstdint>
#include <ctime>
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
  std::string action;  // 改价, 上架, or why the item is left alone
  bool priced = true;  // false for an item with no Buff price (no longer on sale there): no price cells
};

// The outcomes a row can have.
inline constexpr std::string_view kOutcomeDone = "成功";
inline constexpr std::string_view kOutcomeFailed = "失败";
inline constexpr std::string_view kOutcomeNotSent = "未发送";
inline constexpr std::string_view kOutcomePreview = "预览";
// A batch sent when the run was interrupted, its reply never read: the market may have taken it.
inline constexpr std::string_view kOutcomeUnknown = "结果未知";
// A partial success with the number of items the reply named for the whole batch.
std::string partlyOutcome(std::int64_t count);

// The action of an item on sale on Youpin whose asset is no longer on sale on Buff.
inline constexpr std::string_view kNotOnBuffAction = "不处理：悠悠有品在售，但Buff上已不在售";

// The note of rows that were to be sent when the run stopped, and of rows the quota held back.
inline constexpr std::string_view kNoteStopped = "运行中途停止，未发送";
std::string quotaNote(std::int64_t maxCount);

// Starts the report of a run that started at `start`. The file, reports/<local start time>.csv
// (reports/YYYYMMDD/<local start time>.csv with `dayFolder`, for rounds), is made when the first row
// is ready (never replacing a file: a second run in the same second gets "-2", "-3", ... after the
// time), with the byte-order mark and the header row, and its path is logged then. On failure: one
// console line, one error event, and every later call does nothing.
void openReport(std::time_t start, bool dayFolder = false);
// Rounds: the report goes into reports/YYYYMMDD/ (called once "every" is known, before the first row).
void reportInDayFolder();
// A row whose outcome comes later (an item a batch stage is to send): appended to `rows`, the work
// list's rows, and remembered by its place there, so that the report keeps no copy of it. `rows` must
// outlive the report (closeReport) and grow only through here: an interrupt reads it from another
// thread, under the report's lock.
void expectRow(std::vector<MatchRow>& rows, MatchRow row);
// Writes rows whose outcome is known, in one write, then puts the file on disk. `batch` is the batch
// number as the console shows it, 0 for none; `msg` is the batch reply's "Msg" or a note.
void writeRows(std::span<const MatchRow> rows, std::int64_t batch, std::string_view outcome, std::string_view msg);
// A batch's rows are on their way: sent, their reply not read yet.
void reportSending(std::span<const MatchRow> rows);
// Rows whose outcome is known at once but that do not make the report by themselves (the items on
// sale on Youpin and no longer on Buff): they go into the file with the next rows written, at a stop,
// or at the end of the run. So the report is still made, and logged, with the first row of a match.
void holdRows(std::span<const MatchRow> rows, std::string_view outcome, std::string_view msg);
// The run stops: every expected row not written yet is written as not sent, and the held rows.
void reportStopped();
// The run ends: the rows still held are written.
void finishReport();
// The run is interrupted (`what`: Ctrl+C, a signal, a closed window), possibly from another thread:
// the rows of a batch on its way are written with kOutcomeUnknown, every other expected row as not
// sent, and the held rows.
void reportInterrupted(std::string_view what);
// The report file's path, or empty text while none has been made.
std::string reportPath();
// Closes the report and forgets it (tests).
void closeReport();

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

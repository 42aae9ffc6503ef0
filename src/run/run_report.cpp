#include "run/run_report.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/console.h"
#include "core/local_time.h"
#include "core/log.h"
#include "market/youpin_api.h"
#include "os/platform.h"
#include "text/money.h"

namespace {

constexpr std::string_view kFolder = "reports";
// Names tried for one start time before giving up: far more runs than can start in one second.
constexpr int kMaxAttempts = 1000;

}  // namespace

struct RunReport::State {
  bool wanted = false;  // a report with a file, and nothing has failed since
  std::time_t start = 0;
  bool dayFolder = false;                              // in reports/YYYYMMDD/ rather than in reports/
  platform::FileHandle file = platform::kInvalidFile;  // made when the first row is ready
  std::string path;
  std::uint64_t completeBytes = 0;  // the file's size after its last complete, synced write
  std::int64_t completeRows = 0;    // the rows in those bytes
  // The rows, list by list (RowList), and for Change and Sell which rows are written.
  std::vector<MatchRow> lists[6];
  std::vector<bool> written[6];
  std::size_t added = 0;  // rows added over every list: the next row's seq
  RowRange sending;       // the rows of a batch sent and not answered yet (count 0: none)
  std::string held;       // the lines of held rows, written before the next rows
  std::int64_t heldRows = 0;
  std::string error;  // why the report was given up; empty while it was not
};

namespace {

using State = RunReport::State;

// One lock for every report and for the name of the live one: the interrupt thread writes the live
// report while the run's thread may be writing it too.
std::mutex& reportLock() {
  static std::mutex m;
  return m;
}
RunReport* liveReport = nullptr;  // under reportLock()
bool liveVerbose = false;         // under reportLock(): LiveReport's `verbose`

std::vector<MatchRow>& listOf(State& r, RowList list) { return r.lists[static_cast<std::size_t>(list)]; }
const std::vector<MatchRow>& listOf(const State& r, RowList list) { return r.lists[static_cast<std::size_t>(list)]; }
bool pendingList(RowList list) { return list == RowList::Change || list == RowList::Sell || list == RowList::Delist; }
std::vector<bool>& writtenOf(State& r, RowList list) { return r.written[static_cast<std::size_t>(list)]; }

std::span<const MatchRow> rowsOf(const State& r, const RowRange& range) {
  const std::vector<MatchRow>& rows = listOf(r, range.list);
  if (range.first >= rows.size()) return {};
  return std::span<const MatchRow>(rows).subspan(range.first, std::min(range.count, rows.size() - range.first));
}

// The first failure of the report: one line, one event, and the report is given up for this run. A
// file already made is cut back to its last complete row, so that it never ends in half a row.
void giveUp(State& r, const std::string& path, const std::string& error) {
  const bool made = r.file != platform::kInvalidFile;
  if (made) {
    (void)platform::truncateFile(r.file, r.completeBytes);
    platform::closeFile(r.file);
  }
  r.file = platform::kInvalidFile;
  r.wanted = false;
  r.error = error;
  r.held.clear();
  r.heldRows = 0;
  if (!made) {
    sayf("运行报告 {} 无法写入（{}），本次运行照常进行，但不会留下报告", path, error);
    logger().error().str("path", path).str("error", error).msg("report error");
    return;
  }
  if (r.completeRows == 0)
    sayf("运行报告 {} 无法继续写入（{}），报告里没有完整的饰品行；本次运行照常进行，之后的结果不再写入报告", path,
         error);
  else
    sayf("运行报告 {} 无法继续写入（{}），报告完整记录到第{}个饰品行为止；本次运行照常进行，之后的结果不再写入报告",
         path, error, r.completeRows);
  logger().error().str("path", path).str("error", error).i64("rows", r.completeRows).msg("report error");
}

// Appends `text` (whole rows) and puts it on disk; false when the report was given up.
bool append(State& r, const std::string& text, std::int64_t rows) {
  const auto written = platform::writeAll(r.file, text).and_then([&r] { return platform::syncFile(r.file); });
  if (!written) {
    giveUp(r, r.path, written.error());
    return false;
  }
  r.completeBytes += text.size();
  r.completeRows += rows;
  return true;
}

// Makes the file when the first row is ready: a run that stops before it has anything to report
// (help, a bad config.txt, a failed account check) leaves no report and logs no report event.
bool ensureFile(State& r) {
  if (r.file != platform::kInvalidFile) return true;
  if (!r.wanted) return false;
  std::tm local{};
  long offset = 0;
  platform::localTime(r.start, local, offset);
  const std::string folder = r.dayFolder ? reportDayFolder(local) : std::string(kFolder);
  std::string path = folder + "/" + reportFileName(local, 1);
  const auto made = platform::makeDir(std::string(kFolder)).and_then([&folder] { return platform::makeDir(folder); });
  if (!made) {
    giveUp(r, path, made.error());
    return false;
  }
  auto f = platform::createNewFile(path);
  for (int attempt = 2; attempt <= kMaxAttempts && !f && f.error().status == platform::Status::AlreadyExists;
       ++attempt) {
    path = folder + "/" + reportFileName(local, attempt);
    f = platform::createNewFile(path);
  }
  if (!f) {
    giveUp(r, path, f.error().text);
    return false;
  }
  r.file = *f;
  r.path = path;
  logger().info().str("path", path).msg("report");
  return append(r, reportHeader(), 0);
}

// Writes the lines of `rows`, the held lines first, in one write, then puts the file on disk.
void writeLines(State& r, std::span<const MatchRow> rows, std::int64_t batch, std::string_view outcome,
                std::string_view msg) {
  r.sending.count = 0;  // a batch's rows are written when its reply is judged
  if (rows.empty() || !r.wanted || !ensureFile(r)) return;
  std::string text = std::exchange(r.held, {});
  const std::int64_t count = std::exchange(r.heldRows, 0) + static_cast<std::int64_t>(rows.size());
  for (const MatchRow& row : rows) text += reportLine(row, batch, outcome, msg);
  append(r, text, count);
}

// The rows of Change, Sell and Delist not written yet, in the order the inventory matched them; the
// rows of `except` (a batch on its way) left out.
std::vector<MatchRow> pendingRows(const State& r, const RowRange& except = {}) {
  static constexpr RowList kPending[] = {RowList::Change, RowList::Sell, RowList::Delist};
  std::vector<MatchRow> rows;
  for (RowList list : kPending) {
    const std::vector<MatchRow>& all = listOf(r, list);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const bool onItsWay =
          except.count > 0 && except.list == list && i >= except.first && i < except.first + except.count;
      if (!r.written[static_cast<std::size_t>(list)][i] && !onItsWay) rows.push_back(all[i]);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const MatchRow& a, const MatchRow& b) { return a.seq < b.seq; });
  return rows;
}

void markWritten(State& r, const RowRange& range) {
  if (!pendingList(range.list)) return;
  std::vector<bool>& written = writtenOf(r, range.list);
  for (std::size_t i = range.first; i < range.first + range.count && i < written.size(); ++i) written[i] = true;
}

void markAllWritten(State& r) {
  for (std::vector<bool>& w : r.written) w.assign(w.size(), true);
}

void finishLocked(State& r) {
  if (r.heldRows == 0 || !r.wanted || !ensureFile(r)) return;
  const std::int64_t count = std::exchange(r.heldRows, 0);
  append(r, std::exchange(r.held, {}), count);
}

bool isPlainNumber(std::string_view s) {
  std::size_t i = s.empty() || s[0] != '-' ? 0 : 1;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      digits = true;
    else if (s[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digits;
}

// Spreadsheets skip these before they look for a formula: blanks, line breaks, the ideographic
// space, the byte-order mark and the zero-width characters.
std::size_t skipLeadingBlanks(std::string_view v) {
  static constexpr std::string_view kWide[] = {"\xE3\x80\x80", "\xEF\xBB\xBF", "\xE2\x80\x8B",
                                               "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0"};
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r') {
      ++i;
      continue;
    }
    bool skipped = false;
    for (std::string_view w : kWide)
      if (v.substr(i, w.size()) == w) {
        i += w.size();
        skipped = true;
        break;
      }
    if (!skipped) break;
  }
  return i;
}

// A cell that a spreadsheet would run as a formula: = + - @, or their full-width forms, first after
// any leading blanks, unless the whole cell is a plain number such as -4.85. A leading tab or
// carriage return is treated as one too, as the usual advice on CSV files has it.
bool looksLikeFormula(std::string_view v) {
  if (!v.empty() && (v[0] == '\t' || v[0] == '\r')) return true;
  static constexpr std::string_view kStarts[] = {
      "=", "+", "-", "@", "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"};
  const std::string_view rest = v.substr(skipLeadingBlanks(v));
  for (std::string_view s : kStarts)
    if (rest.substr(0, s.size()) == s) return !isPlainNumber(v);
  return false;
}

// One cell: text from outside (names, reply messages) is made safe to show and kept on one line as
// on the console (a line break, CR, U+2028 or U+2029 becomes a space, so a name cannot show lines of
// its own in a text editor); a cell that a spreadsheet would take for a formula gets a leading
// apostrophe; a cell with a separator (the comma, or the semicolon that many locales use) or a
// quote is quoted.
std::string cell(std::string_view text) {
  std::string v = consoleSafe(oneLine(text));
  if (looksLikeFormula(v)) v.insert(0, 1, '\'');
  if (v.find_first_of(",;\"\n\r") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string partlyOutcome(std::int64_t count) { return fmt::format("部分成功(本批成功{}件)", count); }

std::string quotaNote(std::int64_t maxCount) { return fmt::format("已超过设置的最大上架或改价数量:{}", maxCount); }

std::string reportFileName(const std::tm& t, int attempt) {
  std::string name = formatTime(localTimeOf(t), kFileStamp);
  if (attempt > 1) name += fmt::format("-{}", attempt);
  return name + ".csv";
}

std::string reportHeader() {
  return "\xEF\xBB\xBF"
         "资产ID,模板ID,商品ID,名称,Buff价格,新价格,操作,批次,结果,消息,上次设置的价格\r\n";
}

std::string reportLine(const MatchRow& row, std::int64_t batch, std::string_view outcome, std::string_view msg) {
  const std::string cells[] = {std::to_string(row.assetId),
                               std::to_string(row.templateId),
                               std::to_string(row.commodityId),
                               row.name,
                               row.priced ? shortestPlain(row.buffPrice) : std::string(),
                               row.priced && row.newPriced ? shortestPlain(row.newPrice) : std::string(),
                               row.action,
                               batch > 0 ? std::to_string(batch) : std::string(),
                               std::string(outcome),
                               std::string(msg),
                               row.lastSetPrice > 0 ? shortestPlain(row.lastSetPrice) : std::string()};
  std::string line;
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    if (i > 0) line += ',';
    line += cell(cells[i]);
  }
  return line + "\r\n";
}

std::string reportDayFolder(const std::tm& local) {
  return fmt::format("{}/{}", kFolder, formatTime(localTimeOf(local), kFileDay));
}

RunReport::RunReport() : state_(std::make_unique<State>()) {}

RunReport::RunReport(std::time_t start, bool dayFolder) : state_(std::make_unique<State>()) {
  state_->wanted = true;
  state_->start = start;
  state_->dayFolder = dayFolder;
}

RunReport::~RunReport() {
  std::lock_guard<std::mutex> hold(reportLock());
  if (state_->file != platform::kInvalidFile) platform::closeFile(state_->file);
}

void RunReport::inDayFolder() {
  std::lock_guard<std::mutex> hold(reportLock());
  state_->dayFolder = true;
}

std::size_t RunReport::add(RowList list, MatchRow row) {
  std::lock_guard<std::mutex> hold(reportLock());
  State& r = *state_;
  row.seq = r.added++;
  std::vector<MatchRow>& rows = listOf(r, list);
  rows.push_back(std::move(row));
  if (pendingList(list)) writtenOf(r, list).push_back(false);
  return rows.size() - 1;
}

std::span<const MatchRow> RunReport::rows(RowList list) const { return listOf(*state_, list); }

std::span<const MatchRow> RunReport::rows(const RowRange& range) const { return rowsOf(*state_, range); }

void RunReport::write(const RowRange& range, std::int64_t batch, std::string_view outcome, std::string_view msg) {
  std::lock_guard<std::mutex> hold(reportLock());
  State& r = *state_;
  markWritten(r, range);
  writeLines(r, rowsOf(r, range), batch, outcome, msg);
}

void RunReport::sending(const RowRange& range) {
  std::lock_guard<std::mutex> hold(reportLock());
  state_->sending = range;
}

void RunReport::hold(const RowRange& range, std::string_view outcome, std::string_view msg) {
  std::lock_guard<std::mutex> hold(reportLock());
  State& r = *state_;
  if (!r.wanted) return;
  const std::span<const MatchRow> rows = rowsOf(r, range);
  for (const MatchRow& row : rows) r.held += reportLine(row, 0, outcome, msg);
  r.heldRows += static_cast<std::int64_t>(rows.size());
}

void RunReport::stopped() {
  std::lock_guard<std::mutex> hold(reportLock());
  State& r = *state_;
  const std::vector<MatchRow> rows = pendingRows(r);
  markAllWritten(r);
  writeLines(r, rows, 0, kOutcomeNotSent, kNoteStopped);
  finishLocked(r);
}

void RunReport::finish() {
  std::lock_guard<std::mutex> hold(reportLock());
  finishLocked(*state_);
}

std::string RunReport::path() const {
  std::lock_guard<std::mutex> hold(reportLock());
  return state_->path;
}

std::string RunReport::writeError() const {
  std::lock_guard<std::mutex> hold(reportLock());
  return state_->error;
}

LiveReport::LiveReport(RunReport& report, bool verbose) {
  std::lock_guard<std::mutex> hold(reportLock());
  liveReport = &report;
  liveVerbose = verbose;
}

LiveReport::~LiveReport() {
  std::lock_guard<std::mutex> hold(reportLock());
  liveReport = nullptr;
  liveVerbose = false;
}

InterruptedReport interruptLiveReport(std::string_view what) {
  std::lock_guard<std::mutex> hold(reportLock());
  InterruptedReport found;
  if (liveReport == nullptr) return found;
  State& r = *liveReport->state_;
  found.live = true;
  found.verbose = liveVerbose;
  // The batch on its way may have been taken by the market: it is not "not sent".
  const RowRange onItsWay = r.sending;
  if (onItsWay.count > 0) {
    found.batch = static_cast<std::int64_t>(onItsWay.first / youpin::kBatchSize + 1);
    found.list = onItsWay.list;
    found.items = onItsWay.count;
  }
  std::vector<MatchRow> sent;
  if (onItsWay.count > 0 && pendingList(onItsWay.list))
    for (std::size_t i = onItsWay.first; i < onItsWay.first + onItsWay.count && i < listOf(r, onItsWay.list).size();
         ++i)
      if (!writtenOf(r, onItsWay.list)[i]) sent.push_back(listOf(r, onItsWay.list)[i]);
  const std::vector<MatchRow> rest = pendingRows(r, onItsWay);
  markAllWritten(r);
  writeLines(r, sent, 0, kOutcomeUnknown,
             fmt::format("运行被中断（{}）：这一批已发送，没有等到回复，请到悠悠有品核对", what));
  writeLines(r, rest, 0, kOutcomeNotSent, fmt::format("运行被中断（{}），未发送", what));
  finishLocked(r);
  // The process ends now: whatever the run's thread still writes stays out of the file.
  r.wanted = false;
  found.path = r.path;
  return found;
}

// ---- Old reports ----

namespace {

// A run of exactly `count` decimal digits at the start of `s`, as a number; nullopt otherwise.
std::optional<int> fixedDigits(std::string_view s, std::size_t count) {
  if (s.size() < count) return std::nullopt;
  int n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> reportFolderDay(std::string_view name) {
  if (name.size() != 8) return std::nullopt;
  const std::optional<int> year = fixedDigits(name, 4), month = fixedDigits(name.substr(4), 2),
                           day = fixedDigits(name.substr(6), 2);
  if (!year || !month || !day || *year < 1970 || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = *month == 2 && isLeapYear(*year) ? 29 : kDays[*month - 1];
  if (*day > last) return std::nullopt;
  return dayNumber(*year, *month, *day);
}

bool isReportOf(std::string_view folder, std::string_view name) {
  // YYYYMMDD-HHMMSS: the folder's day, then a time of day (a leap second included).
  if (!reportFolderDay(folder) || name.size() < 15 || name.substr(0, 8) != folder || name[8] != '-') return false;
  const std::optional<int> hour = fixedDigits(name.substr(9), 2), minute = fixedDigits(name.substr(11), 2),
                           second = fixedDigits(name.substr(13), 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return false;
  std::string_view rest = name.substr(15);
  if (rest == ".csv") return true;
  // "-N.csv": the attempt, 2 to kMaxAttempts, without leading zeros.
  if (rest.size() < 6 || rest[0] != '-' || rest.substr(rest.size() - 4) != ".csv") return false;
  const std::string_view attempt = rest.substr(1, rest.size() - 5);
  if (attempt.empty() || attempt.size() > 4 || attempt[0] == '0') return false;
  const std::optional<int> n = fixedDigits(attempt, attempt.size());
  return n && *n >= 2 && *n <= kMaxAttempts;
}

void removeOldReports(std::int64_t keepDays, std::time_t now) {
  if (keepDays <= 0) return;
  const std::int64_t today = localDayOf(now);

  std::int64_t files = 0, folders = 0, failures = 0;
  std::string firstError;
  auto failed = [&](const std::string& err) {
    if (failures++ == 0) firstError = err;
  };
  for (const std::string& day : platform::listDir(std::string(kFolder))) {
    const std::optional<std::int64_t> dayNumber = reportFolderDay(day);
    if (!dayNumber || today - *dayNumber <= keepDays) continue;
    const std::string folder = std::string(kFolder) + "/" + day;
    if (platform::entryKind(folder) != platform::EntryKind::Folder) continue;
    bool emptied = true;
    for (const std::string& name : platform::listDir(folder)) {
      const std::string path = folder + "/" + name;
      if (!isReportOf(day, name) || platform::entryKind(path) != platform::EntryKind::File) {
        emptied = false;  // not ours: it stays, and so does its folder
      } else if (const auto removed = platform::removeFile(path); removed) {
        ++files;
      } else {
        emptied = false;
        failed(removed.error());
      }
    }
    if (!emptied) continue;
    if (const auto removed = platform::removeEmptyFolder(folder); removed)
      ++folders;
    else
      failed(removed.error());
  }
  if (files > 0) sayf("已删除{}个超过{}天的旧运行报告（keepReportsDays）", files, keepDays);
  if (files > 0 || folders > 0) {
    logger()
        .info()
        .i64("files", files)
        .i64("folders", folders)
        .i64("keepReportsDays", keepDays)
        .msg("old reports removed");
  }
  if (failures > 0) {
    sayf("有{}个旧运行报告或文件夹无法删除（{}），本次运行照常进行", failures, firstError);
    logger().error().i64("failures", failures).str("error", firstError).msg("old reports remove error");
  }
}

#include "stages/run_report.h"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/console.h"
#include "core/local_time.h"
#include "core/log.h"
#include "os/platform.h"
#include "text/money.h"

namespace {

constexpr std::string_view kFolder = "reports";
// Names tried for one start time before giving up: far more runs than can start in one second.
constexpr int kMaxAttempts = 1000;

struct Report {
  bool wanted = false;  // openReport was called and nothing has failed since
  std::time_t start = 0;
  bool dayFolder = false;                              // in reports/YYYYMMDD/ rather than in reports/
  platform::FileHandle file = platform::kInvalidFile;  // made when the first row is ready
  std::string path;
  std::uint64_t completeBytes = 0;  // the file's size after its last complete, synced write
  std::int64_t completeRows = 0;    // the rows in those bytes
  // The rows whose outcome is still to come, by seq (so written in the order the inventory gave
  // them): where each stands in its work list's rows.
  std::map<std::size_t, std::pair<const std::vector<MatchRow>*, std::size_t>> expected;
  std::vector<std::size_t> sending;  // the rows of a batch sent and not answered yet
  std::string held;                  // the lines of held rows, written before the next rows
  std::int64_t heldRows = 0;
};

Report& report() {
  static Report r;
  return r;
}

// An interrupt writes the report from a thread of its own, while the run may be writing it too.
std::recursive_mutex& reportLock() {
  static std::recursive_mutex m;
  return m;
}

// The first failure of the report: one line, one event, and the report is given up for this run. A
// file already made is cut back to its last complete row, so that it never ends in half a row.
void giveUp(const std::string& path, const std::string& error) {
  Report& r = report();
  const bool made = r.file != platform::kInvalidFile;
  if (made) {
    (void)platform::truncateFile(r.file, r.completeBytes);
    platform::closeFile(r.file);
  }
  r.file = platform::kInvalidFile;
  r.wanted = false;
  r.expected.clear();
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

// Copies of the rows still expected, in seq order.
std::vector<MatchRow> expectedRows(const Report& r) {
  std::vector<MatchRow> rows;
  rows.reserve(r.expected.size());
  for (const auto& [seq, at] : r.expected) rows.push_back((*at.first)[at.second]);
  return rows;
}

// Appends `text` (whole rows) and puts it on disk; false when the report was given up.
bool append(const std::string& text, std::int64_t rows) {
  Report& r = report();
  const auto written = platform::writeAll(r.file, text).and_then([&r] { return platform::syncFile(r.file); });
  if (!written) {
    giveUp(r.path, written.error());
    return false;
  }
  r.completeBytes += text.size();
  r.completeRows += rows;
  return true;
}

// Makes the file when the first row is ready: a run that stops before it has anything to report
// (help, a bad config.txt, a failed account check) leaves no report and logs no report event.
bool ensureFile() {
  Report& r = report();
  if (r.file != platform::kInvalidFile) return true;
  if (!r.wanted) return false;
  std::tm local{};
  long offset = 0;
  platform::localTime(r.start, local, offset);
  const std::string folder = r.dayFolder ? reportDayFolder(local) : std::string(kFolder);
  std::string path = folder + "/" + reportFileName(local, 1);
  const auto made = platform::makeDir(std::string(kFolder)).and_then([&folder] { return platform::makeDir(folder); });
  if (!made) {
    giveUp(path, made.error());
    return false;
  }
  auto f = platform::createNewFile(path);
  for (int attempt = 2; attempt <= kMaxAttempts && !f && f.error().status == platform::Status::AlreadyExists;
       ++attempt) {
    path = folder + "/" + reportFileName(local, attempt);
    f = platform::createNewFile(path);
  }
  if (!f) {
    giveUp(path, f.error().text);
    return false;
  }
  r.file = *f;
  r.path = path;
  logger().info().str("path", path).msg("report");
  return append(reportHeader(), 0);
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

// One cell: text from outside (names, reply messages) is made safe to show; a cell that a
// spreadsheet would take for a formula gets a leading apostrophe; a cell with a separator (the
// comma, or the semicolon that many locales use), a quote or a line break is quoted.
std::string cell(std::string_view text) {
  std::string v = consoleSafe(text);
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
         "资产ID,模板ID,商品ID,名称,Buff价格,新价格,操作,批次,结果,消息\r\n";
}

std::string reportLine(const MatchRow& row, std::int64_t batch, std::string_view outcome, std::string_view msg) {
  const std::string cells[] = {std::to_string(row.assetId),
                               std::to_string(row.templateId),
                               std::to_string(row.commodityId),
                               row.name,
                               row.priced ? shortestPlain(row.buffPrice) : std::string(),
                               row.priced ? shortestPlain(row.newPrice) : std::string(),
                               row.action,
                               batch > 0 ? std::to_string(batch) : std::string(),
                               std::string(outcome),
                               std::string(msg)};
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

void openReport(std::time_t start, bool dayFolder) {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  r.wanted = true;
  r.start = start;
  r.dayFolder = dayFolder;
}

void reportInDayFolder() {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  report().dayFolder = true;
}

void expectRow(std::vector<MatchRow>& rows, MatchRow row) {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  if (r.wanted) r.expected[row.seq] = {&rows, rows.size()};
  rows.push_back(std::move(row));
}

void writeRows(std::span<const MatchRow> rows, std::int64_t batch, std::string_view outcome, std::string_view msg) {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  r.sending.clear();  // a batch's rows are written when its reply is judged
  if (rows.empty() || !ensureFile()) return;
  std::string text = std::exchange(r.held, {});
  const std::int64_t count = std::exchange(r.heldRows, 0) + static_cast<std::int64_t>(rows.size());
  for (const MatchRow& row : rows) {
    text += reportLine(row, batch, outcome, msg);
    r.expected.erase(row.seq);
  }
  append(text, count);
}

void reportSending(std::span<const MatchRow> rows) {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  r.sending.clear();
  for (const MatchRow& row : rows) r.sending.push_back(row.seq);
}

void holdRows(std::span<const MatchRow> rows, std::string_view outcome, std::string_view msg) {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  if (!r.wanted) return;
  for (const MatchRow& row : rows) r.held += reportLine(row, 0, outcome, msg);
  r.heldRows += static_cast<std::int64_t>(rows.size());
}

void reportStopped() {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  writeRows(expectedRows(r), 0, kOutcomeNotSent, kNoteStopped);
  finishReport();
}

void finishReport() {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  if (r.heldRows == 0 || !ensureFile()) return;
  const std::int64_t count = std::exchange(r.heldRows, 0);
  append(std::exchange(r.held, {}), count);
}

void reportInterrupted(std::string_view what) {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  // The batch on its way may have been taken by the market: it is not "not sent".
  std::vector<MatchRow> sent;
  for (std::size_t seq : r.sending)
    if (auto at = r.expected.find(seq); at != r.expected.end()) sent.push_back((*at->second.first)[at->second.second]);
  writeRows(sent, 0, kOutcomeUnknown,
            fmt::format("运行被中断（{}）：这一批已发送，没有等到回复，请到悠悠有品核对", what));
  writeRows(expectedRows(r), 0, kOutcomeNotSent, fmt::format("运行被中断（{}），未发送", what));
  finishReport();
}

std::string reportPath() {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  return report().path;
}

void closeReport() {
  std::lock_guard<std::recursive_mutex> hold(reportLock());
  Report& r = report();
  if (r.file != platform::kInvalidFile) platform::closeFile(r.file);
  r = Report{};
}

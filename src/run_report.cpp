/*
 * Keeps a CSV report of the run, one line for each match with what became of it. The functions
 * share one static Report: openReport creates the file, expectRow registers rows, writeRows
 * appends them with an outcome and strikes them off, and reportStopped writes those still expected
 * as not sent. An invalid file handle means there is no report, and then expectRow and writeRows
 * do nothing. A failed write ends in giveUp, which drops the report but lets the run go on.
 */
#include "run_report.h"

#include <map>

#include <fmt/format.h>

#include "console.h"
#include "log.h"
#include "money.h"
#include "platform.h"

namespace {

constexpr std::string_view kFolder = "reports";
// Names tried for one start time before giving up: far more runs than can start in one second.
constexpr int kMaxAttempts = 1000;

struct Report {
  platform::FileHandle file = platform::kInvalidFile;
  std::string path;
  std::map<std::size_t, MatchRow> expected;  // by seq: written in the order the inventory gave them
};

Report& report() {
  static Report r;
  return r;
}

// The first failure of the report: one line, one event, and the report is given up for this run.
void giveUp(const std::string& path, const std::string& error) {
  // `path` may refer to r.path, as it does when writeRows calls, so that field must stay unchanged
  // until both messages are out.
  Report& r = report();
  if (r.file != platform::kInvalidFile) platform::closeFile(r.file);
  r.file = platform::kInvalidFile;
  r.expected.clear();
  sayf("运行报告 {} 无法写入（{}），本次运行照常进行，但不会留下报告", path, error);
  logger().error().str("path", path).str("error", error).msg("report error");
}

bool isPlainNumber(std::string_view s) {
  // Skips one leading minus. "-3.5" counts as a number and stays as it is, while "-", "-1+2" and
  // "1e5" don't.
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

// One cell: text from outside (names, reply messages) is made safe to show; a cell that a
// spreadsheet would take for a formula gets a leading apostrophe; a cell with a separator, a quote
// or a line break is quoted.
std::string cell(std::string_view text) {
  std::string v = consoleSafe(text);
  if (!v.empty() && std::string_view("=+-@\t").find(v[0]) != std::string_view::npos && !isPlainNumber(v))
    v.insert(0, 1, '\'');
  // Quoting comes after the apostrophe, so that the apostrophe lands inside the quotes: =A,B
  // becomes "'=A,B". Quotes within the text are doubled.
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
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
  std::string name = fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                 t.tm_hour, t.tm_min, t.tm_sec);
  // The first attempt has no suffix; the second gives a name like 20240305-070809-2.csv.
  if (attempt > 1) name += fmt::format("-{}", attempt);
  return name + ".csv";
}

std::string reportHeader() {
  // The leading bytes are the UTF-8 byte-order mark, which lets spreadsheets recognise the
  // encoding of the Chinese text.
  return "\xEF\xBB\xBF"
         "资产ID,模板ID,商品ID,名称,Buff价格,新价格,操作,批次,结果,消息\r\n";
}

std::string reportLine(const MatchRow& row, std::int64_t batch, std::string_view outcome, std::string_view msg) {
  // The order must match the columns of reportHeader. A batch of 0 leaves its cell empty.
  const std::string cells[] = {std::to_string(row.assetId),
                               std::to_string(row.templateId),
                               std::to_string(row.commodityId),
                               row.name,
                               shortestPlain(row.buffPrice),
                               shortestPlain(row.newPrice),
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

void openReport(std::time_t start) {
  Report& r = report();
  std::tm local{};
  long offset = 0;
  platform::localTime(start, local, offset);
  std::string path = std::string(kFolder) + "/" + reportFileName(local, 1);
  std::string err;
  if (!platform::makeDir(std::string(kFolder), &err)) return giveUp(path, err);

  platform::FileHandle f = platform::kInvalidFile;
  for (int attempt = 1; attempt <= kMaxAttempts && f == platform::kInvalidFile; ++attempt) {
    path = std::string(kFolder) + "/" + reportFileName(local, attempt);
    bool exists = false;
    f = platform::createNewFile(path, exists, &err);
    // Only a name already taken leads to the next suffix; another error would recur, so it gives
    // up at once.
    if (f == platform::kInvalidFile && !exists) return giveUp(path, err);
  }
  if (f == platform::kInvalidFile) return giveUp(path, err);
  // Set before the header is written, so that giveUp finds the handle and closes it if that write
  // fails.
  r.file = f;
  r.path = path;
  logger().info().str("path", path).msg("report");
  if (!platform::writeAll(f, reportHeader(), &err) || !platform::syncFile(f, &err)) giveUp(path, err);
}

void expectRow(const MatchRow& row) {
  Report& r = report();
  if (r.file != platform::kInvalidFile) r.expected[row.seq] = row;
}

void writeRows(const std::vector<MatchRow>& rows, std::int64_t batch, std::string_view outcome, std::string_view msg) {
  Report& r = report();
  if (r.file == platform::kInvalidFile || rows.empty()) return;
  std::string text;
  for (const MatchRow& row : rows) {
    text += reportLine(row, batch, outcome, msg);
    // Erases from r.expected, so `rows` must never be a view into that map.
    r.expected.erase(row.seq);
  }
  std::string err;
  // The rows of one call go out in one write and are synced before the caller continues.
  if (!platform::writeAll(r.file, text, &err) || !platform::syncFile(r.file, &err)) giveUp(r.path, err);
}

void reportStopped() {
  Report& r = report();
  // Copied first because writeRows erases from the map being read here.
  std::vector<MatchRow> rows;
  for (const auto& [seq, row] : r.expected) rows.push_back(row);
  writeRows(rows, 0, kOutcomeNotSent, kNoteStopped);
}

void closeReport() {
  Report& r = report();
  platform::closeFile(r.file);
  r = Report{};
}

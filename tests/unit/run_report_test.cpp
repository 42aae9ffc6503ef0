// The run report: its cells and names, the file in reports/, and the rows the batch stages write as
// their replies come back, also when a run stops half-way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "os/platform.h"
#include "pricing_fixtures.h"
#include "run/run_report.h"
#include "stages/batches.h"
#include "stages/change_market.h"
#include "stages/inventory.h"
#include "stages/on_market.h"

using namespace pricingtest;
using testsupport::Request;
using testsupport::Response;
namespace fs = std::filesystem;

namespace {

MatchRow row(std::int64_t asset, std::string name = "", std::string action = "上架") {
  return MatchRow{.seq = 0,
                  .assetId = asset,
                  .templateId = 42,
                  .commodityId = 0,
                  .name = std::move(name),
                  .buffPrice = 12.5,
                  .newPrice = 12.13,
                  .action = std::move(action)};
}

TEST(ReportText, EveryCellReadsBackAsWrittenAndNoneIsAFormula) {
  struct Case {
    MatchRow row;
    std::int64_t batch;
    std::string outcome, msg, line;
  } cases[] = {
      {row(77), 1, "成功", "成功", "77,42,0,,12.5,12.13,上架,1,成功,成功,\r\n"},
      {row(77, "AK-47 | 红线 (久经沙场)"), 0, "未发送", "",
       "77,42,0,AK-47 | 红线 (久经沙场),12.5,12.13,上架,,未发送,,\r\n"},
      // Separators and quotes are quoted; a quote is doubled. A line break becomes a space.
      {row(1, "刀, \"蝴蝶\""), 2, "失败", "line1\nline2",
       "1,42,0,\"刀, \"\"蝴蝶\"\"\",12.5,12.13,上架,2,失败,line1 line2,\r\n"},
      // What a spreadsheet would run as a formula starts with an apostrophe; a negative number does not.
      {row(1, "=HYPERLINK(\"http://x\")"), 1, "成功", "@SUM(A1)",
       "1,42,0,\"'=HYPERLINK(\"\"http://x\"\")\",12.5,12.13,上架,1,成功,'@SUM(A1),\r\n"},
      {row(1, "+1"), 1, "成功", "-2+3", "1,42,0,'+1,12.5,12.13,上架,1,成功,'-2+3,\r\n"},
      // Spreadsheets look past leading blanks, line breaks, the ideographic space, a byte-order mark
      // and zero-width characters, and take the full-width signs as formula starts too.
      {row(1, "  =1+1"), 1, "成功", "\t@x", "1,42,0,'  =1+1,12.5,12.13,上架,1,成功,'\t@x,\r\n"},
      {row(1, "\xE3\x80\x80=cmd"), 1, "成功", "\xEF\xBC\x9DSUM(A1)",
       "1,42,0,'\xE3\x80\x80=cmd,12.5,12.13,上架,1,成功,'\xEF\xBC\x9DSUM(A1),\r\n"},
      {row(1,
           "\xEF\xBC\x8B"
           "1"),
       1, "成功",
       "\xEF\xBC\x8D"
       "1",
       "1,42,0,'\xEF\xBC\x8B"
       "1,12.5,12.13,上架,1,成功,'\xEF\xBC\x8D"
       "1,\r\n"},
      {row(1,
           "\xEF\xBC\xA0"
           "x"),
       1, "成功", "\n-1",
       "1,42,0,'\xEF\xBC\xA0"
       "x,12.5,12.13,上架,1,成功,' -1,\r\n"},
      // (Zero-width characters and the byte-order mark are shown as U+FFFD, which starts no formula.)
      {row(1, "\xE2\x80\x8B=1"), 1, "成功", "", "1,42,0,\xEF\xBF\xBD=1,12.5,12.13,上架,1,成功,,\r\n"},
      // A semicolon separates cells in many locales: quoted like a comma.
      {row(1, "a;b"), 1, "成功", ";", "1,42,0,\"a;b\",12.5,12.13,上架,1,成功,\";\",\r\n"},
      // Control characters and bytes that are not UTF-8 from a market do not reach the file.
      {row(1, "a\x1b[2Jb"), 1, "成功", "\xff", "1,42,0,a\xEF\xBF\xBD[2Jb,12.5,12.13,上架,1,成功,\xEF\xBF\xBD,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reportLine(c.row, c.batch, c.outcome, c.msg), c.line);
  }
  MatchRow odd = row(1);
  odd.newPrice = -4.85;
  odd.buffPrice = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(reportLine(odd, 0, "未发送", ""), "1,42,0,,NaN,-4.85,上架,,未发送,,\r\n");
  odd.newPrice = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(reportLine(odd, 0, "未发送", ""), "1,42,0,,NaN,'-Inf,上架,,未发送,,\r\n");
  // An item no longer on sale on Buff has no prices to show.
  MatchRow gone = row(1, "AK-47", std::string(kNotOnBuffAction));
  gone.priced = false;
  EXPECT_EQ(reportLine(gone, 0, "未发送", ""), "1,42,0,AK-47,,,不处理：悠悠有品在售，但Buff上已不在售,,未发送,,\r\n");
  // The last price this program set on the listing, when the price memory knows it, goes last.
  MatchRow known = row(77);
  known.lastSetPrice = 13.5;
  EXPECT_EQ(reportLine(known, 1, "成功", "成功"), "77,42,0,,12.5,12.13,上架,1,成功,成功,13.5\r\n");
  // A Buff order the Youpin inventory lacks has its Buff price and no new one.
  MatchRow missing = row(77, "", std::string(kNotInYoupinAction));
  missing.newPriced = false;
  EXPECT_EQ(reportLine(missing, 0, "未发送", ""), "77,42,0,,12.5,,Buff在售，悠悠有品库存里没有,,未发送,,\r\n");
}

TEST(ReportText, AMarketTextStaysOnItsRow) {
  // A name or a message with a line break of its own would show, in a text editor, a line that looks
  // like the program's; every kind of break becomes a space, as on the console, and the other
  // controls become U+FFFD.
  struct Case {
    std::string text, cell;
  } cases[] = {
      {"AK-47\n计划：上架 1件", "AK-47 计划：上架 1件"},
      {"AK-47\r\n计划：上架 1件", "AK-47 计划：上架 1件"},
      {"a\rb", "a b"},
      {"a\n\nb", "a  b"},
      {"a\xE2\x80\xA8"
       "b",
       "a b"},  // line separator
      {"a\xE2\x80\xA9"
       "b",
       "a b"},  // paragraph separator
      {"a\x0b"
       "b\x0c"
       "c\xC2\x85"
       "d",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"
       "d"},                  // vertical tab, form feed, next line
      {"\r=1+1", "' =1+1"},   // still no formula
      {"x\n,y", "\"x ,y\""},  // still quoted for its comma
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reportLine(row(1, c.text), 1, "失败", c.text),
              "1,42,0," + c.cell + ",12.5,12.13,上架,1,失败," + c.cell + ",\r\n");
  }
}

TEST(ReportText, TheNameIsTheLocalStartTimeAndTheHeaderStartsWithAByteOrderMark) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 6;
  t.tm_hour = 9;
  t.tm_min = 3;
  t.tm_sec = 0;
  EXPECT_EQ(reportFileName(t, 1), "20261206-090300.csv");
  EXPECT_EQ(reportFileName(t, 2), "20261206-090300-2.csv");
  EXPECT_EQ(reportFileName(t, 13), "20261206-090300-13.csv");
  EXPECT_EQ(reportHeader(),
            "\xEF\xBB\xBF资产ID,模板ID,商品ID,名称,Buff价格,新价格,操作,批次,结果,消息,上次设置的价格\r\n");
}

TEST(ReportText, OnlyTheNamesThisProgramMakesCountAsOldReports) {
  // Folder names: a day folder is YYYYMMDD of a real date.
  const std::pair<const char*, bool> folders[] = {
      {"20240229", true},   {"19700101", true},    {"20261231", true},  {"20230229", false}, {"20240431", false},
      {"20241301", false},  {"20240100", false},   {"20240001", false}, {"19691231", false}, {"2024022", false},
      {"202402290", false}, {"2024-02-29", false}, {"2024022a", false}, {"+2024022", false}, {"", false},
  };
  for (const auto& [name, ours] : folders) EXPECT_EQ(reportFolderDay(name).has_value(), ours) << name;
  EXPECT_EQ(reportFolderDay("19700101"), 0);
  EXPECT_EQ(*reportFolderDay("20240301") - *reportFolderDay("20240229"), 1);
  EXPECT_EQ(*reportFolderDay("20250101") - *reportFolderDay("20241231"), 1);
  EXPECT_EQ(*reportFolderDay("20250101") - *reportFolderDay("20240101"), 366);

  // Report names in the folder 20240229: its own day, a time of day, and the attempts reportFileName
  // counts.
  const std::pair<const char*, bool> files[] = {
      {"20240229-101500.csv", true},
      {"20240229-000000.csv", true},
      {"20240229-235960.csv", true},  // a leap second
      {"20240229-101500-2.csv", true},
      {"20240229-101500-1000.csv", true},
      {"20240229-101500-1.csv", false},
      {"20240229-101500-02.csv", false},
      {"20240229-101500-1001.csv", false},
      {"20240229-101500-.csv", false},
      {"20240229-101500-2x.csv", false},
      {"20240228-101500.csv", false},  // another day's
      {"20240229-241500.csv", false},
      {"20240229-106000.csv", false},
      {"20240229-101561.csv", false},
      {"20240229-1015.csv", false},
      {"20240229_101500.csv", false},
      {"20240229-101500.CSV", false},
      {"20240229-101500.csv.bak", false},
      {"20240229-101500.txt", false},
      {"20240229-101500.csv ", false},
      {"备注.txt", false},
      {"", false},
  };
  for (const auto& [name, ours] : files) EXPECT_EQ(isReportOf("20240229", name), ours) << name;
  EXPECT_FALSE(isReportOf("20230229", "20230229-101500.csv")) << "no such day";
}

// The rows of a report file, read as a spreadsheet reads CSV: quoted cells may hold separators,
// doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvRows(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(f), {});
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"')
        cell += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        cell += text[++i];
      else
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(std::exchange(cell, {}));
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      cells.push_back(std::exchange(cell, {}));
      rows.push_back(std::exchange(cells, {}));
      ++i;
    } else {
      cell += c;
    }
  }
  return rows;
}

class ReportTest : public MarketStageTest {
 protected:
  static std::time_t startTime() { return 1'790'000'000; }
  // A fresh run, started at startTime(), whose report writes its file; the earlier run's is closed.
  void openReport() { freshRun(startTime()); }
  // Rows whose outcome is known at once, added to the report and written.
  void writeRows(const std::vector<MatchRow>& rows, std::int64_t batch, std::string_view outcome,
                 std::string_view msg) {
    RunReport& report = current().report;
    const std::size_t first = report.rows(RowList::Skipped).size();
    for (const MatchRow& r : rows) report.add(RowList::Skipped, r);
    report.write({RowList::Skipped, first, rows.size()}, batch, outcome, msg);
  }
  fs::path reportFile(int attempt = 1) const {
    std::tm t{};
    long offset = 0;
    platform::localTime(startTime(), t, offset);
    return dir.path() / "reports" / reportFileName(t, attempt);
  }
  // The outcome columns (action, batch, outcome, message) of the rows after the header.
  std::vector<std::string> outcomes(int attempt = 1) const {
    std::vector<std::string> out;
    auto rows = csvRows(reportFile(attempt));
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto& r = rows[i];
      out.push_back(fmt::format("{} {} {} {} {}", r.at(0), r.at(6), r.at(7), r.at(8), r.at(9)));
    }
    return out;
  }
  // Matched items as uuInventory leaves them: the work list, and each row pending in the report.
  void match(RowList list, std::int64_t firstAsset, std::size_t n, const char* action) {
    for (std::size_t i = 0; i < n; ++i) {
      MatchRow r = row(firstAsset + static_cast<std::int64_t>(i), "", action);
      r.commodityId = std::string(action) == "改价" ? 9000 + r.assetId : 0;
      if (std::string(action) == "改价")
        current().matches.changeItems.push_back(SellItem{r.commodityId, r.commodityId, 12.13, 12.13, false, true, ""});
      else
        current().matches.sellItems.push_back(ItemInfo{r.assetId, 42, "", 12.13, 12.13, false, true});
      current().report.add(list, r);
      current().tally.quotaCount += 1;
    }
  }
};

TEST_F(ReportTest, TheFileIsMadeWithItsFirstRowNeverReplacesAFileAndLogsThePath) {
  // A run that stops before it has a row (help, a bad config.txt, a failed account check) leaves
  // no report and no report event; a stop with nothing expected writes nothing either.
  openReport();
  current().report.stopped();
  EXPECT_FALSE(fs::exists(dir.path() / "reports"));
  EXPECT_TRUE(logEvents().empty());

  fs::create_directory(dir.path() / "reports");
  dir.write("reports/" + reportFile(1).filename().string(), "an earlier run's report");
  const std::vector<MatchRow> one = {row(77)};
  openReport();
  writeRows(one, 0, kOutcomeNotSent, "");
  EXPECT_EQ(dir.read("reports/" + reportFile(1).filename().string()), "an earlier run's report");
  const std::string written = reportHeader() + reportLine(one[0], 0, kOutcomeNotSent, "");
  EXPECT_EQ(dir.read("reports/" + reportFile(2).filename().string()), written);
  openReport();  // a second run in the same second
  writeRows(one, 0, kOutcomeNotSent, "");
  EXPECT_EQ(dir.read("reports/" + reportFile(3).filename().string()), written);
  EXPECT_EQ(dir.read("reports/" + reportFile(2).filename().string()), written);

  const auto events = logEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], fmt::format(R"({{"level":"info","path":"reports/{}","message":"report"}})",
                                   reportFile(2).filename().string()));
  EXPECT_TRUE(out().empty()) << "nothing on the console";
}

TEST_F(ReportTest, AReportThatCannotBeWrittenCostsOneLineAndOneEventAndNothingElse) {
  dir.write("reports", "a file where the folder should be");
  openReport();
  ASSERT_TRUE(run([this] { writeRows(std::vector<MatchRow>{row(1)}, 0, kOutcomeNotSent, ""); }));
  const std::string name = "reports/" + reportFile().filename().string();
  ASSERT_EQ(outLines().size(), 1u);
  EXPECT_EQ(outLines()[0].rfind("运行报告 " + name + " 无法写入（", 0), 0u) << out();
  EXPECT_NE(outLines()[0].find("本次运行照常进行，但不会留下报告"), std::string::npos) << out();
  const auto events = logEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind(R"({"level":"error","path":")" + name + R"(","error":")", 0), 0u) << events[0];

  // The stages go on as without a report, and say nothing more about it.
  current().settings.maxCount = 200;
  current().listingKey = "k";
  match(RowList::Sell, 100, 3, "上架");
  srv.onRequest([](const Request&, Response& res) { res.body = R"({"Msg":"成功"})"; });
  ASSERT_TRUE(run([this] { onMarketOn(current()); }));
  EXPECT_EQ(outLines().size(), 1u + 3u);
  EXPECT_EQ(current().tally.successCount, 3);
}

TEST_F(ReportTest, AWriteThatFailsPartWayIsCutBackToTheLastWholeRow) {
  // A file-size limit stops a write in the middle of a row, as a full disk does. The report is made
  // larger than anything else the test writes meanwhile (the program log), so that only it hits the
  // limit.
  openReport();
  std::vector<MatchRow> first;
  for (std::int64_t a = 1; a <= 100; ++a) first.push_back(row(a, "AK-47 | 红线 (久经沙场)"));
  writeRows(first, 1, kOutcomeDone, "成功");
  const std::string whole = dir.read("reports/" + reportFile().filename().string());
  ASSERT_GT(whole.size(), 4000u);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cut = old;
  cut.rlim_cur = whole.size() + 30;  // inside the next row
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
  const bool returned =
      run([this] { writeRows(std::vector<MatchRow>{row(101, "AK-47 | 红线 (久经沙场)")}, 2, kOutcomeDone, "成功"); });
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(returned);

  EXPECT_EQ(dir.read("reports/" + reportFile().filename().string()), whole) << "no torn row";
  const std::string name = "reports/" + reportFile().filename().string();
  ASSERT_EQ(outLines().size(), 1u) << out();
  EXPECT_EQ(outLines()[0].rfind("运行报告 " + name + " 无法继续写入（", 0), 0u) << out();
  EXPECT_NE(outLines()[0].find("报告完整记录到第100个饰品行为止；本次运行照常进行，之后的结果不再写入报告"),
            std::string::npos)
      << out();
  const auto events = logEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find(R"("rows":100,"message":"report error")"), std::string::npos) << events[1];

  // Nothing more is written, at a stop neither.
  writeRows(std::vector<MatchRow>{row(102)}, 3, kOutcomeDone, "成功");
  current().report.stopped();
  EXPECT_EQ(dir.read("reports/" + reportFile().filename().string()), whole);
}

TEST_F(ReportTest, EachBatchWritesItsRowsAsItsReplyIsJudged) {
  // Re-pricing: one batch done, one partly. Listing: one batch done, one partly, then a failure; the
  // batch after the failure is never sent.
  struct Script {
    const char* name;
    std::vector<std::string> replies;  // one per request; an empty text drops the connection
    bool returns;
    std::vector<std::string> rows;  // asset, action, batch, outcome, message
  } scripts[] = {
      {"all done",
       {R"({"Msg":"改价成功"})", R"({"Msg":"成功"})"},
       true,
       {"1 改价 1 成功 改价成功", "2 上架 1 成功 成功"}},
      {"partly",
       {R"({"Msg":"部分饰品库存不存在，改价成功1件"})", R"({"Msg":"库存不存在，成功007件"})"},
       true,
       {"1 改价 1 部分成功(本批成功1件) 部分饰品库存不存在，改价成功1件",
        "2 上架 1 部分成功(本批成功1件) 库存不存在，成功007件"}},
      {"listing refused",
       {R"({"Msg":"改价成功"})", R"({"Msg":"系统繁忙","error":"busy"})"},
       false,
       {"1 改价 1 成功 改价成功", "2 上架 1 失败 系统繁忙"}},
      {"re-pricing refused: the listing is never sent",
       {R"({"Msg":"登录失效"})"},
       false,
       {"1 改价 1 失败 登录失效", "2 上架  未发送 运行中途停止，未发送"}},
  };
  for (const auto& sc : scripts) {
    SCOPED_TRACE(sc.name);
    openReport();
    fs::remove_all(dir.path() / "reports");
    current().settings.maxCount = 200;
    current().listingKey = "k";
    match(RowList::Change, 1, 1, "改价");
    match(RowList::Sell, 2, 1, "上架");
    const std::size_t first = srv.requests().size();
    srv.onRequest([&sc, first](const Request& req, Response& res) {
      res.body = sc.replies.at(static_cast<std::size_t>(req.index) - first);
    });
    const bool returned = run([this] {
      changeMarketOn(current());
      onMarketOn(current());
    });
    EXPECT_EQ(returned, sc.returns);
    EXPECT_EQ(outcomes(), sc.rows);
  }
}

TEST_F(ReportTest, BatchesTheQuotaHoldsBackOrAFailureLeavesBehindAreMarkedNotSent) {
  openReport();
  current().settings.maxCount = 200;
  current().listingKey = "k";
  match(RowList::Sell, 1000, 120, "上架");
  // The first batch lists 50; the second cannot be sent at all (the connection drops).
  srv.onRequest([](const Request& req, Response& res) {
    if (req.index == 0)
      res.body = R"({"Msg":"成功"})";
    else
      res.wire = Response::Wire::Drop;
  });
  EXPECT_FALSE(run([this] { onMarketOn(current()); }));
  const auto rows = outcomes();
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(rows[0], "1000 上架 1 成功 成功");
  EXPECT_EQ(rows[49], "1049 上架 1 成功 成功");
  EXPECT_EQ(rows[50].rfind("1050 上架 2 失败 没有收到回复：", 0), 0u) << rows[50];
  EXPECT_EQ(rows[99].rfind("1099 上架 2 失败 没有收到回复：", 0), 0u) << rows[99];
  EXPECT_EQ(rows[100], "1100 上架  未发送 运行中途停止，未发送");
  EXPECT_EQ(rows[119], "1119 上架  未发送 运行中途停止，未发送");

  // The quota gate: every batch it holds back is in the report, with the quota.
  openReport();
  fs::remove_all(dir.path() / "reports");
  current().settings.maxCount = 60;
  match(RowList::Change, 1, 60, "改价");
  ASSERT_TRUE(run([this] { changeMarketOn(current()); }));
  const auto held = outcomes();
  ASSERT_EQ(held.size(), 60u);
  EXPECT_EQ(held[0], "1 改价 1 未发送 已超过设置的最大上架或改价数量:60");
  EXPECT_EQ(held[59], "60 改价 2 未发送 已超过设置的最大上架或改价数量:60");
}

// The local day `daysBack` days before `now`, as the name of its report folder (without "reports/").
std::string dayBefore(std::time_t now, int daysBack) {
  std::tm t{};
  long offset = 0;
  platform::localTime(now, t, offset);
  t.tm_mday -= daysBack;
  t.tm_hour = 12;  // clear of any change of clocks
  t.tm_isdst = -1;
  std::mktime(&t);
  return reportDayFolder(t).substr(std::string("reports/").size());
}

TEST_F(ReportTest, OldDayFoldersLoseOnlyTheReportsThisProgramMadeAndGoOnceEmpty) {
  const std::time_t now = startTime();
  auto day = [now](int back) { return dayBefore(now, back); };
  auto report = [&](int back, const std::string& rest = "-101500.csv") {
    return "reports/" + day(back) + "/" + day(back) + rest;
  };
  const std::vector<std::string> kept = {
      report(0),                                           // today
      report(3),                                           // as old as kept days allow
      "reports/" + day(5) + "/备注.txt",                   // the seller's own file keeps its folder
      "reports/" + day(6) + "/sub/x.csv",                  // so does a folder inside
      "reports/" + day(8) + "/" + day(9) + "-080000.csv",  // another day's name
      "reports/" + day(10) + "-080000.csv",                // an attended run's report beside the day folders
      "reports/old/" + day(20) + "-080000.csv",            // a folder of another name
  };
  const std::vector<std::string> removed = {
      report(4), report(4, "-101500-2.csv"), report(5, "-080000.csv"), report(6), report(400),
  };
  for (const auto& f : kept) dir.write(f, "x");
  for (const auto& f : removed) dir.write(f, "x");
  dir.write("reports/" + day(7), "a file with a day folder's name");
  // Links are never followed: neither a linked day folder nor a linked report is touched.
  dir.write("elsewhere/" + day(11) + "-080000.csv", "not in reports");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "reports" / day(11));
  fs::create_directories(dir.path() / "reports" / day(12));
  fs::create_symlink(dir.path() / "elsewhere" / (day(11) + "-080000.csv"),
                     dir.path() / "reports" / day(12) / (day(12) + "-080000.csv"));

  auto everything = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.path().filename() != "shopmirror.log") names.push_back(fs::relative(e.path(), dir.path()).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = everything();

  // 0 keeps everything.
  run([&] { removeOldReports(0, now); });
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(out(), "");

  run([&] { removeOldReports(3, now); });
  for (const auto& f : kept) EXPECT_TRUE(dir.exists(f)) << f;
  for (const auto& f : removed) EXPECT_FALSE(dir.exists(f)) << f;
  EXPECT_FALSE(fs::exists(dir.path() / "reports" / day(4))) << "an emptied folder goes";
  EXPECT_FALSE(fs::exists(dir.path() / "reports" / day(400)));
  EXPECT_TRUE(fs::is_directory(dir.path() / "reports" / day(5)));
  EXPECT_TRUE(fs::is_directory(dir.path() / "reports" / day(6)));
  EXPECT_EQ(dir.read("reports/" + day(7)), "a file with a day folder's name");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "reports" / day(11)));
  EXPECT_EQ(dir.read("elsewhere/" + day(11) + "-080000.csv"), "not in reports");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "reports" / day(12) / (day(12) + "-080000.csv")));
  EXPECT_EQ(outLines(), std::vector<std::string>{"已删除5个超过3天的旧运行报告（keepReportsDays）"});
  EXPECT_NE(logLines().back().find(R"("files":5,"folders":2,"keepReportsDays":3,)"), std::string::npos)
      << logLines().back();
}

}  // namespace

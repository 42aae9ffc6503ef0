// The program log line format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/log.h"
#include "os/platform.h"
#include "process.h"
#include "time_zone.h"

namespace {

std::string logString(std::string_view s) {
  std::string out;
  appendLogString(out, s);
  return out;
}

std::string logFloat(double v) {
  std::string out;
  appendLogFloat(out, v);
  return out;
}

}  // namespace

TEST(LogFormat, TextEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")"},
      {std::string("\b\f", 2), R"("\b\f")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"a/b", R"("a/b")"},
      {"价格系数", R"("价格系数")"},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"cut\xe4\xbb", R"("cut\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not valid UTF-8
      {"<&>", R"("<&>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(logString(c.in), c.out) << c.in;
}

TEST(LogFormat, FloatsShortestWithoutExponent) {
  // The text is the shortest that reads back as the same double, written without an exponent: 1e21
  // becomes a 1 and 21 zeros. JSON has no number for NaN and the infinities, so they are quoted.
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.9, "0.9"},
      {200, "200"},
      {0.0000001, "0.0000001"},
      {0.95, "0.95"},
      {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"},
      {0, "0"},
      {18.904999999999998, "18.904999999999998"},
      {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
      {std::numeric_limits<double>::infinity(), "\"+Inf\""},
      {-std::numeric_limits<double>::infinity(), "\"-Inf\""},
  };
  for (const auto& c : cases) EXPECT_EQ(logFloat(c.in), c.out) << c.in;
}

TEST(LogFormat, TimeIsLocalRfc3339WithZForZeroOffset) {
  const std::int64_t t = 1700000000;  // 2023-11-14T22:13:20Z
  {
    TimeZone tz("UTC");
    EXPECT_EQ(logTimestamp(t), "2023-11-14T22:13:20Z");
  }
  {
    TimeZone tz("CST-8");
    EXPECT_EQ(logTimestamp(t), "2023-11-15T06:13:20+08:00");
  }
  {
    // West of Greenwich the offset is negative and keeps its half hour: 22:13:20 less 3:30 is
    // 18:43:20.
    TimeZone tz("NST+3:30");
    EXPECT_EQ(logTimestamp(t), "2023-11-14T18:43:20-03:30");
  }
}

TEST(LogFormat, EventLineHasLevelFieldsTimeMessageInOrder) {
  testsupport::ScratchDir dir("logline");
  auto path = (dir.path() / "x.log").string();
  Logger log;
  const auto f = platform::openAppend(path);
  ASSERT_TRUE(f) << f.error();
  log.open(*f);
  log.info().i64("interval", 3).i64("maxCount", 100).f64("ratio", 0.95).msg("config");
  log.error().str("resp", "a\"b\nc").msg("buffID is empty");
  // The logger is still open here, so a line must have reached the file by the time msg returns.
  auto lines = testsupport::readLines(path);
  // The newline in resp is escaped; written raw it would split the second event and give three
  // lines.
  ASSERT_EQ(lines.size(), 2u);
  // The time differs from run to run, so the checks cover the text before its value and the text
  // after it.
  EXPECT_TRUE(lines[0].starts_with(R"({"level":"info","interval":3,"maxCount":100,"ratio":0.95,"time":")")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(R"(","message":"config"})")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(R"({"level":"error","resp":"a\"b\nc","time":")")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(R"(","message":"buffID is empty"})")) << lines[1];
}

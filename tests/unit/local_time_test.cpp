// The one local-time formatter: the system's reading and the program's patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/local_time.h"
#include "time_zone.h"

namespace {

TEST(LocalTime, TheSystemsReadingInFullYearsAndMonthsFromOne) {
  const std::time_t t = 1700000000;  // 2023-11-14T22:13:20Z
  // The sign in a POSIX zone name is reversed: CST-8 lies eight hours east, so 22:13:20 becomes
  // 06:13:20 on the next day, while NST+3:30 lies west and gives 18:43:20 with a negative offset.
  struct Case {
    const char* tz;
    const char* clock;
    long offset;
  } cases[] = {
      {"UTC", "2023-11-14 22:13:20", 0},
      {"CST-8", "2023-11-15 06:13:20", 8 * 3600},
      {"NST+3:30", "2023-11-14 18:43:20", -(3 * 3600 + 1800)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone tz(c.tz);
    const LocalTime local = localTimeOf(t);
    EXPECT_EQ(formatTime(local, kClockTime), c.clock);
    EXPECT_EQ(local.utcOffsetSeconds, c.offset);
  }
}

TEST(LocalTime, EachPatternWritesTheFieldsItNames) {
  // std::tm counts years from 1900 and months from 0, but the formatted text has 2026 and 01, so
  // localTimeOf has to shift both.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;  // January
  tm.tm_mday = 6;
  tm.tm_hour = 9;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  const LocalTime local = localTimeOf(tm);
  EXPECT_EQ(formatTime(local, kClockTime), "2026-01-06 09:03:07");
  EXPECT_EQ(formatTime(local, kFileStamp), "20260106-090307");
  EXPECT_EQ(formatTime(local, kFileDay), "20260106");
  // Placeholders pick fields by position, 0 being the year and 3 the hour, so a pattern may
  // reorder them.
  EXPECT_EQ(formatTime(local, "{3:02d}h{0}"), "09h2026");
}

}  // namespace

// The local clock as the program writes it: one reading of the system's local time, and the patterns
// that write it (the log's time, the notification's time, the report's and a set-aside file's names).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <fmt/format.h>

// A moment of local time as people write it.
struct LocalTime {
  int year = 0;   // in full: 2026
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long utcOffsetSeconds = 0;  // east of UTC
};

// The local time of `t`, in the system's time zone.
LocalTime localTimeOf(std::time_t t);
// A broken-down time as std::tm holds it (its offset from UTC taken as 0).
LocalTime localTimeOf(const std::tm& t);

// A pattern's arguments are the year, month, day, hour, minute and second, in this order; it is
// checked against them when it is compiled.
using TimePattern = fmt::format_string<int, int, int, int, int, int>;
inline constexpr TimePattern kClockTime = "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}";  // 2026-12-16 10:30:00
inline constexpr TimePattern kFileStamp = "{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}";      // 20261216-103000
inline constexpr TimePattern kFileDay = "{:04d}{:02d}{:02d}";                           // 20261216

std::string formatTime(const LocalTime& t, TimePattern pattern);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (negative before it).
std::int64_t dayNumber(int year, int month, int day);
// The day number of `t`'s local date.
std::int64_t localDayOf(std::time_t t);

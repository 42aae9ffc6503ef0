#include "core/local_time.h"

#include "os/platform.h"

LocalTime localTimeOf(std::time_t t) {
  std::tm tm{};
  long offset = 0;
  platform::localTime(t, tm, offset);
  LocalTime local = localTimeOf(tm);
  local.utcOffsetSeconds = offset;
  return local;
}

LocalTime localTimeOf(const std::tm& t) {
  return LocalTime{.year = t.tm_year + 1900,
                   .month = t.tm_mon + 1,
                   .day = t.tm_mday,
                   .hour = t.tm_hour,
                   .minute = t.tm_min,
                   .second = t.tm_sec};
}

std::string formatTime(const LocalTime& t, TimePattern pattern) {
  return fmt::vformat(pattern, fmt::make_format_args(t.year, t.month, t.day, t.hour, t.minute, t.second));
}

std::int64_t dayNumber(int year, int month, int day) {
  // Days from the civil calendar, counted in 400-year eras that start on March 1.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t localDayOf(std::time_t t) {
  const LocalTime local = localTimeOf(t);
  return dayNumber(local.year, local.month, local.day);
}

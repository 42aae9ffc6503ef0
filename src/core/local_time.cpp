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

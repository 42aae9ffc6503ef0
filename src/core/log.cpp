#include "core/log.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "core/local_time.h"
#include "text/json_write.h"
#include "text/money.h"

void appendLogString(std::string& out, std::string_view text) { appendJsonString(out, text, JsonEscapes::Log); }

void appendLogFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    // JSON has no number form for NaN or infinities; as strings they keep the line parseable.
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    out += shortestPlain(value);
  }
}

std::string logTimestamp(std::int64_t unixSeconds) {
  const LocalTime local = localTimeOf(static_cast<std::time_t>(unixSeconds));
  std::string out = formatTime(local, "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}");
  const long offset = local.utcOffsetSeconds;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken off before dividing, so it appears once: -12600 gives '-', 3 and 30,
    // written "-03:30".
    long a = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02d}:{:02d}", sign, a / 3600, (a % 3600) / 60);
  }
  return out;
}

LogEvent Logger::info() { return LogEvent(*this, "info"); }
LogEvent Logger::error() { return LogEvent(*this, "error"); }

void Logger::reopen(platform::FileHandle file) {
  const std::lock_guard<std::mutex> lock(writing_);
  platform::closeFile(file_.exchange(file));
}

void Logger::writeLine(const std::string& line) {
  const std::lock_guard<std::mutex> lock(writing_);
  const platform::FileHandle file = file_;
  if (file == platform::kInvalidFile) return;
  if (const auto written = platform::writeAll(file, line); !written)
    platform::writeInheritedStderr("写入程序日志失败: " + written.error() + "\n");
}

LogEvent::LogEvent(Logger& logger, std::string_view level) : logger_(logger) {
  line_ = "{\"level\":";
  appendLogString(line_, level);
}

LogEvent& LogEvent::str(std::string_view key, std::string_view value) {
  line_ += ',';
  appendLogString(line_, key);
  line_ += ':';
  appendLogString(line_, value);
  return *this;
}

LogEvent& LogEvent::i64(std::string_view key, std::int64_t value) {
  line_ += ',';
  appendLogString(line_, key);
  line_ += ':';
  line_ += fmt::format("{}", value);
  return *this;
}

LogEvent& LogEvent::f64(std::string_view key, double value) {
  line_ += ',';
  appendLogString(line_, key);
  line_ += ':';
  appendLogFloat(line_, value);
  return *this;
}

void LogEvent::msg(std::string_view message) {
  // The clock is read here, so "time" is when the event is written, not when it was begun.
  str("time", logTimestamp(static_cast<std::int64_t>(std::time(nullptr))));
  if (!message.empty()) str("message", message);
  line_ += "}\n";
  logger_.writeLine(line_);
}

Logger& logger() {
  static Logger instance;
  return instance;
}

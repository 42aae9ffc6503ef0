// The program log: one JSON object per line, appended with one write per event.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "os/platform.h"

class LogEvent;

class Logger {
 public:
  // Starts writing to `file` (an append handle), the file `path` in the program folder; before that
  // events are dropped.
  void open(platform::FileHandle file, std::string path = {}) {
    file_ = file;
    path_ = std::move(path);
  }
  bool isOpen() const { return file_ != platform::kInvalidFile; }
  // Goes on writing to `file` in place of the file it wrote to, which it closes (a log moved aside).
  // Never while a line is being written to the old one (the interrupt handler's thread may write).
  void reopen(platform::FileHandle file);
  // The file's path as open() was given it (the seller's console names it).
  const std::string& path() const { return path_; }

  LogEvent info();
  LogEvent error();

  // Writes one finished line; a failed write prints a notice on the inherited standard error.
  void writeLine(const std::string& line);

 private:
  // Swapped while the interrupt handler's thread may write an event: a line and a swap each hold
  // `writing`, so that no line goes to a handle closed, or reused for another file, meanwhile.
  std::mutex writing_;
  std::atomic<platform::FileHandle> file_ = platform::kInvalidFile;
  std::string path_;
};

// One event under construction: fields in the order they are added, then the message writes it.
class LogEvent {
 public:
  LogEvent(Logger& logger, std::string_view level);
  LogEvent& str(std::string_view key, std::string_view value);
  LogEvent& i64(std::string_view key, std::int64_t value);
  LogEvent& f64(std::string_view key, double value);
  // Adds "time" and "message" and writes the line.
  void msg(std::string_view message);

 private:
  Logger& logger_;
  std::string line_;
};

// The process-wide logger.
Logger& logger();

// Building blocks of the line format, shared with tests.
void appendLogString(std::string& out, std::string_view text);  // a JSON string with the log escapes
void appendLogFloat(std::string& out, double value);            // shortest form, no exponent; NaN/+Inf/-Inf as strings
std::string logTimestamp(std::int64_t unixSeconds);             // local RFC 3339 to the second, Z for zero offset

// The stop-and-wait exit, the process-wide pause, and the partial-success count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Prints the prompt, waits for a line on standard input or for the time-out, and ends the process
// with exit code 0. Never returns.
[[noreturn]] void waitExit();

// The whole file, or empty text when it cannot be read: for the exports, where a missing or
// unreadable file gets the same message as an empty one.
std::string readFileOrEmpty(const std::string& path);

// Every pause of the program (page and batch intervals, retry waits) goes through here.
void sleepFor(std::chrono::nanoseconds d);

// The number of items a partial listing success reports: the digits of the leftmost "成功<digits>件",
// read in decimal; 0 when there is none or it does not fit a signed 64-bit integer.
std::int64_t getSuccessCount(std::string_view msg);

// Test seams.
namespace testing_seams {
// Replaces the pause function (nullptr restores real sleeping).
void setSleepFunction(std::function<void(std::chrono::nanoseconds)> f);
// Replaces what waitExit does after printing the prompt; it must not return (throw instead).
void setStopAction(std::function<void()> f);
// The stop-and-wait time-out (300 s by default).
void setWaitExitTimeout(std::chrono::milliseconds d);
}  // namespace testing_seams

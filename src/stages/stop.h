// The stop-and-wait exit: how a stage ends the run after a failure.
#pragma once

#include <chrono>
#include <functional>

// Prints the prompt, waits for a line on standard input or for the time-out, and ends the process
// with exit code 0. Never returns.
[[noreturn]] void waitExit();

// Test seams.
namespace testing_seams {
// Replaces what waitExit does after printing the prompt; it must not return (throw instead).
void setStopAction(std::function<void()> f);
// The stop-and-wait time-out (300 s by default).
void setWaitExitTimeout(std::chrono::milliseconds d);
}  // namespace testing_seams

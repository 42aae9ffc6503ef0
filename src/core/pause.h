// Every pause of the program (page and batch intervals, retry waits) goes through here, so that a
// test can record pauses instead of sleeping them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

void sleepFor(std::chrono::nanoseconds d);

// Pauses `interval` seconds (the setting of config.txt). A negative interval pauses nothing; one too
// large to count in nanoseconds pauses for the longest time that can be counted.
void pauseInterval(std::int64_t interval);

namespace testing_seams {
// Replaces the pause function (nullptr restores real sleeping).
void setSleepFunction(std::function<void(std::chrono::nanoseconds)> f);
}  // namespace testing_seams

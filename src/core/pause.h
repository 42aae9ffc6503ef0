// Every pause of the program (page and batch intervals, retry waits) goes through here, so that a
// test can record pauses instead of sleeping them.
#pragma once

#include <chrono>
#include <functional>

void sleepFor(std::chrono::nanoseconds d);

namespace testing_seams {
// Replaces the pause function (nullptr restores real sleeping).
void setSleepFunction(std::function<void(std::chrono::nanoseconds)> f);
}  // namespace testing_seams

// Every pause of the program (page and batch intervals, retry waits) goes through a Pause: the
// driver is given one (DriverOptions::pause) and hands it to the market sessions (SessionOptions),
// so that a test records pauses instead of sleeping them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using Pause = std::function<void(std::chrono::nanoseconds)>;

// The program's own pause: sleeps `d` (nothing when it is not positive).
void sleepFor(std::chrono::nanoseconds d);

// A pause of `interval` seconds (the setting of config.txt). A negative interval is no pause; one too
// large to count in nanoseconds is the longest that can be counted.
std::chrono::nanoseconds intervalPause(std::int64_t interval);

// Console output: one message per line on standard output, written through at once.
#pragma once

#include <string_view>

#include <fmt/format.h>

// Prints `text`, adding one line feed unless it already ends in one.
void say(std::string_view text);
// Prints `text` exactly as it is (the request-failure messages have no line end).
void sayRaw(std::string_view text);

template <typename... Args>
void sayf(fmt::format_string<Args...> f, Args&&... args) {
  say(fmt::format(f, std::forward<Args>(args)...));
}

// A text in double quotes with every double quote and backslash preceded by a backslash.
std::string quoteQ(std::string_view text);

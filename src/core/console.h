// Console output: one message per line on standard output, written through at once.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

// Every text goes to the console through here, and many hold what a market sent (names, messages,
// a failed reply's body): control characters other than tab and line feed (C0, DEL, C1), bytes that
// are not UTF-8, bidirectional controls and zero-width characters become U+FFFD, so no reply can
// move the cursor, clear the screen, retitle the window, reorder a line or hide text.
std::string consoleSafe(std::string_view text);

// A text that came from a market, made to stay on its own line: line breaks (LF, CR, CR LF, U+2028,
// U+2029) become spaces, so a nickname or a message cannot print lines that look like the program's.
std::string oneLine(std::string_view text);

// Prints one message followed by one line feed, whatever the text holds (a reply body that ends in a
// line feed still gets its own).
void say(std::string_view text);
// Prints `text` exactly as it is (the request-failure messages have no line end).
void sayRaw(std::string_view text);
// The last line `text` shows when said or printed raw (as shown, without its line feed): a stop's
// reason when `text` is the line it just said.
std::string shownLine(std::string_view text);

// Prints a formatted message. A format that ends in a line feed is written as it is; every other
// message gets one line feed appended. The format decides, not the values put into it.
template <typename... Args>
void sayf(fmt::format_string<Args...> f, Args&&... args) {
  std::string text = fmt::format(f, std::forward<Args>(args)...);
  const fmt::string_view format = f;
  if (format.size() > 0 && format[format.size() - 1] == '\n')
    sayRaw(text);
  else
    say(text);
}

// A format checked when its constant was compiled (a fmt::format_string member of a table), filled in
// at run time: a table's formats cannot be passed to fmt::format again, whose own check needs a
// literal.
template <typename... A>
std::string formatChecked(fmt::string_view checked, const A&... args) {
  return fmt::vformat(checked, fmt::make_format_args(args...));
}

// A text in double quotes with every double quote and backslash preceded by a backslash.
std::string quoteQ(std::string_view text);

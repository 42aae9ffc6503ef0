// Small text helpers over ASCII, shared by the parsers of outside input (headers, cookies, config).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Space, tab, carriage return or line feed.
bool isBlank(char c);
// 'A'..'Z' to 'a'..'z'; every other byte as it is.
char asciiLower(char c);
std::string asciiLower(std::string_view s);
// The same, or nullopt when the text holds a byte outside ASCII (a cookie's domain or attribute name).
std::optional<std::string> asciiLowerStrict(std::string_view s);
// Equal without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);
// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string_view trimBlanks(std::string_view s);

// Small text helpers over ASCII, shared by the parsers of outside input (headers, cookies, config).
#pragma once

#include <cstdint>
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
// Without a leading UTF-8 byte-order mark (EF BB BF), which Notepad writes when it saves a file.
std::string_view withoutByteOrderMark(std::string_view s);
// '0'..'9'.
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The value of a digit of a base up to 36 ('0'..'9', then 'a'..'z' in either case), or -1.
int digitValue(char c);
// A dotted IPv4 address of four decimal parts of up to three digits, each 0..255: its value, the
// first part in the top byte; nullopt for anything else.
std::optional<std::uint32_t> parseIpv4(std::string_view s);
// Takes a leading '+' or '-' off `s` and returns it; 0 when there is none.
char takeSign(std::string_view& s);

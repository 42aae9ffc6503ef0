// UTF-8 validation shared by the JSON writer (request bodies and the program log), the console, the
// notifications and the reading of config.txt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one (overlong
// forms, UTF-16 surrogates and code points above U+10FFFF are not valid).
std::size_t utf8Length(std::string_view s, std::size_t i);

// True when the whole text is valid UTF-8 (ASCII included).
bool isValidUtf8(std::string_view s);

// Appends the UTF-8 form of a code point (up to U+10FFFF; a surrogate is written as it is).
void appendUtf8(std::string& out, char32_t cp);

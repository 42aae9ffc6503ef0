// Compact JSON for what the program writes (request bodies, messages, state files): the building
// blocks, with the string escapes and number forms that the markets receive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A JSON string: quote and backslash escaped; \n, \r, \t; other controls and < > & as \u00XX;
// U+2028 and U+2029 escaped; each byte that is not UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view text);
// The shortest text that reads back as `v`, plain from 1e-6 up to 1e21, with an exponent outside;
// false (nothing appended) for NaN and the infinities, which JSON cannot hold.
bool appendJsonFloat(std::string& out, double v);
void appendJsonInt(std::string& out, std::int64_t v);
void appendJsonBool(std::string& out, bool v);
// `"key":`
void appendJsonKey(std::string& out, std::string_view key);
// The error text of a float that cannot be written ("json: unsupported value: NaN", ...).
std::string unsupportedJsonValue(double v);

// Compact JSON for what the program writes (request bodies, messages, state files): the building
// blocks, with the string escapes and number forms that the markets receive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The two ways the program escapes a JSON string. Both escape the quote and the backslash, write
// \n, \r, \t and the other controls below 0x20 as \u00XX, and each byte that is not UTF-8 as \ufffd.
enum class JsonEscapes {
  Body,  // what the markets receive: also < > & as \u00XX, U+2028 and U+2029 escaped; \b \f as \u00XX
  Log,   // the program log: \b and \f short, DEL as \u007f; < > & and U+2028, U+2029 as they are
};
void appendJsonString(std::string& out, std::string_view text, JsonEscapes escapes);
// A JSON string as the bodies write it (JsonEscapes::Body).
inline void appendJsonString(std::string& out, std::string_view text) {
  appendJsonString(out, text, JsonEscapes::Body);
}
// The shortest text that reads back as `v`, plain from 1e-6 up to 1e21, with an exponent outside;
// false (nothing appended) for NaN and the infinities, which JSON cannot hold.
bool appendJsonFloat(std::string& out, double v);
void appendJsonInt(std::string& out, std::int64_t v);
void appendJsonBool(std::string& out, bool v);
// `"key":`
void appendJsonKey(std::string& out, std::string_view key);
// The error text of a float that cannot be written ("json: unsupported value: NaN", ...).
std::string unsupportedJsonValue(double v);

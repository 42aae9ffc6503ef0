/*
 * Returns the empty result of each type whatever the input: a default JsonValue, empty text or
 * list, 0 or false. jsonGet chains jsonRoot and get, with the same outcome.
 */
#include "json_read.h"

JsonValue JsonValue::get(std::string_view) const { return {}; }
JsonValue jsonRoot(std::string_view) { return {}; }
JsonValue jsonWhole(std::string_view) { return {}; }
JsonValue jsonGet(std::string_view text, std::string_view path) { return jsonRoot(text).get(path); }
std::string readText(const JsonValue&) { return {}; }
std::string readString(const JsonValue&) { return {}; }
std::int64_t readInt(const JsonValue&) { return 0; }
double readNumber(const JsonValue&) { return 0; }
bool readBool(const JsonValue&) { return false; }
std::vector<JsonValue> readList(const JsonValue&) { return {}; }

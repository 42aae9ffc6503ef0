// A lenient dotted-path reader over raw JSON text (reply bodies and export files).
//
// Nothing validates the text first: a lookup walks only as far as it must, never reads outside the
// text, and never recurses without bound. Values are views into the source text, which must outlive
// them. Keys match exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class JsonValue {
 public:
  enum class Kind { None, Null, False, True, Number, String, Object, Array };

  JsonValue() = default;
  JsonValue(Kind kind, std::string_view raw) : kind_(kind), raw_(raw) {}

  Kind kind() const { return kind_; }
  bool exists() const { return kind_ != Kind::None; }
  // The exact source text of the value (with quotes for a string); empty for no value.
  std::string_view raw() const { return raw_; }

  // The value at a dotted path below this one ("data.items", "asset_info.assetid"); a numeric
  // segment indexes an array. No value when the path is not there.
  JsonValue get(std::string_view path) const;
  // get() of several paths at once, out[i] for paths[i], walking this object's members once (a
  // member's own value is then walked for the rest of a dotted path). The same values as get().
  void getEach(std::span<const std::string_view> paths, std::span<JsonValue> out) const;

 private:
  Kind kind_ = Kind::None;
  std::string_view raw_;
};

// The value that lookups start from: the object or array at the first "{" or "[" of the text.
JsonValue jsonRoot(std::string_view text);
// The whole text read as one value: leading bytes up to 0x20 skipped; no value when the next byte
// does not start a JSON value.
JsonValue jsonWhole(std::string_view text);
// Shorthand for jsonRoot(text).get(path).
JsonValue jsonGet(std::string_view text, std::string_view path);

// The readings.
// text: none/null -> "", false/true, integer text unchanged, other numbers in shortest form without
// exponent, strings unescaped, objects/arrays as their exact source text.
std::string readText(const JsonValue& v);
// string-only: the content of a JSON string; "" for everything else.
std::string readString(const JsonValue& v);
// integer (signed 64-bit): see the rules in json_read.cpp.
std::int64_t readInt(const JsonValue& v);
// number (64-bit float).
double readNumber(const JsonValue& v);
// price (64-bit float, yuan): a JSON number, or a string holding a decimal number; 0 for every other
// value, true included. Money is read only from numbers: the number reading would take true for 1.
double readPrice(const JsonValue& v);
// boolean.
bool readBool(const JsonValue& v);
// list: array elements in order; none/null -> empty; any other value -> that one value.
std::vector<JsonValue> readList(const JsonValue& v);

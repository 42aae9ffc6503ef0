// The lenient dotted-path JSON reader.
//
// A lookup walks the text once from the start of the value it is asked about, skipping whole values
// it does not need. Skipping a container counts brackets in a loop (no recursion), so a deeply nested
// or unbalanced text costs time in proportion to its length and never the stack. A value that is cut
// off by the end of the text extends to the end of the text. Every index is checked against the
// length of the text before it is read.
//
// Malformed structure ends a lookup with no value: inside an object, a key must be a string followed
// by a colon and a value; between members only whitespace and commas are skipped.

#include "text/json_read.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "text/money.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

using Kind = JsonValue::Kind;

// Whitespace for the reader is every byte up to and including the space.
inline bool isSpace(unsigned char c) { return c <= 0x20; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// `s[i]` is an opening quote. Returns the index after the closing quote, or the end of the text when
// the string is not closed.
std::size_t skipString(std::string_view s, std::size_t i) {
  const std::size_t start = i + 1;
  i = start;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, '"', s.size() - i);
    if (hit == nullptr) return s.size();
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    // The quote closes the string unless an odd number of backslashes stands right before it.
    std::size_t slashes = 0;
    while (q - slashes > start && s[q - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return q + 1;
    i = q + 1;
  }
  return s.size();
}

// Bytes that matter while skipping a container.
constexpr std::array<bool, 256> kContainerBytes = [] {
  std::array<bool, 256> t{};
  t['"'] = t['{'] = t['['] = t['}'] = t[']'] = true;
  return t;
}();

// `s[i]` is "{" or "[". Returns the index after the bracket that closes it, or the end of the text.
// Brackets are only counted, not matched by kind: the text is not validated.
std::size_t skipContainer(std::string_view s, std::size_t i) {
  std::size_t depth = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kContainerBytes[c]) {
      ++i;
      continue;
    }
    if (c == '"') {
      i = skipString(s, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (--depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

inline bool isNumberByte(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

struct Scan {
  Kind kind = Kind::None;
  std::size_t end = 0;
};

// The value that starts at `s[i]`; kind None when no value starts there.
Scan scanValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {};
  const char c = s[i];
  switch (c) {
    case '{': return {Kind::Object, skipContainer(s, i)};
    case '[': return {Kind::Array, skipContainer(s, i)};
    case '"': return {Kind::String, skipString(s, i)};
    case 't':
      if (s.substr(i, 4) == "true") return {Kind::True, i + 4};
      return {};
    case 'f':
      if (s.substr(i, 5) == "false") return {Kind::False, i + 5};
      return {};
    case 'n':
      if (s.substr(i, 4) == "null") return {Kind::Null, i + 4};
      return {};
    default: break;
  }
  if (c == '-' || isDigit(c)) {
    std::size_t j = i + 1;
    while (j < s.size() && isNumberByte(s[j])) ++j;
    return {Kind::Number, j};
  }
  return {};
}

// Walks the members of an object or the elements of an array. `visit(keyRaw, value)` gets the raw key
// text with its quotes (empty for array elements) and returns true to stop. Stops quietly at the end
// of the container or at malformed structure.
template <typename Visit>
void walkContainer(const JsonValue& container, Visit&& visit) {
  const std::string_view s = container.raw();
  const bool object = container.kind() == Kind::Object;
  const char close = object ? '}' : ']';
  std::size_t i = 1;
  while (true) {
    i = skipSpace(s, i);
    if (i >= s.size() || s[i] == close) return;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    std::string_view key;
    if (object) {
      if (s[i] != '"') return;
      const std::size_t keyEnd = skipString(s, i);
      key = s.substr(i, keyEnd - i);
      i = skipSpace(s, keyEnd);
      if (i >= s.size() || s[i] != ':') return;
      i = skipSpace(s, i + 1);
    }
    const Scan v = scanValue(s, i);
    if (v.kind == Kind::None) return;
    if (visit(key, JsonValue(v.kind, s.substr(i, v.end - i)))) return;
    i = v.end;
  }
}

// The four hex digits at `s[i]`, or -1 when there are not four.
int hex4(std::string_view s, std::size_t i) {
  if (i > s.size() || s.size() - i < 4) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = digitValue(s[k]);
    if (d < 0 || d >= 16) return -1;
    v = v * 16 + d;
  }
  return v;
}

constexpr char32_t kReplacement = 0xFFFD;

// The content of the string whose raw text (opening quote included) is `raw`, escapes resolved. Stops
// at the closing quote or the end of the text. An unknown escape gives the escaped byte itself; a \u
// escape without four hex digits, and a surrogate that is not half of a pair, give U+FFFD.
std::string unescape(std::string_view raw) {
  std::string out;
  if (raw.empty()) return out;
  std::string_view s = raw.substr(1);
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && s[j] != '"' && s[j] != '\\') ++j;
    out.append(s.data() + i, j - i);
    if (j >= s.size() || s[j] == '"') break;
    // A backslash.
    i = j + 1;
    if (i >= s.size()) break;
    const char e = s[i++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const int hi = hex4(s, i);
        if (hi < 0) {
          appendUtf8(out, kReplacement);
          break;
        }
        i += 4;
        char32_t cp = static_cast<char32_t>(hi);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const int lo = (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') ? hex4(s, i + 2) : -1;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
            i += 6;
          } else {
            cp = kReplacement;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = kReplacement;
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        out += e;  // \" \\ \/ and anything unknown
        break;
    }
  }
  return out;
}

// A key's raw text (with quotes) against a path segment, exactly.
bool keyMatches(std::string_view rawKey, std::string_view segment) {
  if (rawKey.size() < 2 || rawKey.back() != '"') return false;  // unterminated: never a match
  const std::string_view body = rawKey.substr(1, rawKey.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == segment;
  return unescape(rawKey) == segment;
}

bool isPlainInteger(std::string_view t) {
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i)
    if (!isDigit(t[i])) return false;
  return true;
}

// An optional minus and digits, as a signed 64-bit integer; false when out of range or not that form.
bool parsePlainInteger(std::string_view t, std::int64_t& out) {
  if (!isPlainInteger(t)) return false;
  std::int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  out = v;
  return true;
}

// The integer part of a decimal number's text (an optional sign, digits with an optional point, an
// optional exponent), exactly: false when it is not of that form or does not fit in 64 bits.
bool truncatedInteger(std::string_view t, std::int64_t& out) {
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string digits;  // the mantissa's digits without the point
  while (i < t.size() && isDigit(t[i])) digits += t[i++];
  std::int64_t point = static_cast<std::int64_t>(digits.size());  // where the point stands in them
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && isDigit(t[i]);) digits += t[i++];
  if (digits.empty()) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool expNegative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !isDigit(t[i])) return false;
    std::int64_t exp = 0;
    for (; i < t.size() && isDigit(t[i]); ++i)
      if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
    point += expNegative ? -exp : exp;
  }
  if (i != t.size()) return false;
  const std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos || point <= static_cast<std::int64_t>(lead)) {
    out = 0;  // zero, or less than 1 away from it
    return true;
  }
  // More than 19 digits before the point is beyond 64 bits; the check below takes the rest.
  if (point - static_cast<std::int64_t>(lead) > 19) return false;
  const auto end = static_cast<std::size_t>(point);
  std::string whole = negative ? "-" : "";
  whole += std::string_view(digits).substr(lead, std::min(end, digits.size()) - lead);
  if (end > digits.size()) whole.append(end - digits.size(), '0');
  return parsePlainInteger(whole, out);
}

// A decimal floating-point number: optional sign, digits with an optional point (at least one digit),
// an optional exponent. Nothing else is allowed around it: no spaces, no "inf", "nan" or hex.
// Values too large for a double read as infinity and too small ones as zero, as rounding gives.
bool parseDecimal(std::string_view t, double& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantStart = i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++intDigits;
  const std::size_t intEnd = i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  const std::size_t mantEnd = i;
  std::int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) expNeg = t[i++] == '-';
    if (i >= t.size() || !isDigit(t[i])) return false;
    while (i < t.size() && isDigit(t[i])) {
      if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
      ++i;
    }
    if (expNeg) exp = -exp;
  }
  if (i != t.size()) return false;

  double v = 0;
  const char* first = t.data() + mantStart;
  const auto r = std::from_chars(first, t.data() + t.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // The decimal exponent of the first significant digit tells overflow from underflow.
    std::int64_t lead = 0;
    bool found = false;
    for (std::size_t k = mantStart; k < intEnd; ++k) {
      if (t[k] != '0') {
        lead = static_cast<std::int64_t>(intEnd - k) - 1;
        found = true;
        break;
      }
    }
    if (!found) {
      for (std::size_t k = intEnd + 1; k < mantEnd; ++k) {
        if (t[k] != '0') {
          lead = -static_cast<std::int64_t>(k - intEnd);
          found = true;
          break;
        }
      }
    }
    v = (found && lead + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

// The value of a number token; 0 for a malformed one.
double numberValue(std::string_view raw) {
  double v = 0;
  return parseDecimal(raw, v) ? v : 0.0;
}

constexpr double kMaxSafeInteger = 9007199254740991.0;

}  // namespace

JsonValue JsonValue::get(std::string_view path) const {
  if (path.empty()) return {};
  JsonValue cur = *this;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view seg =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    JsonValue next;
    if (cur.kind() == Kind::Object) {
      walkContainer(cur, [&](std::string_view key, const JsonValue& v) {
        if (!keyMatches(key, seg)) return false;
        next = v;
        return true;
      });
    } else if (cur.kind() == Kind::Array) {
      std::int64_t index = 0;
      if (!seg.empty() && seg[0] != '-' && parsePlainInteger(seg, index)) {
        walkContainer(cur, [&](std::string_view, const JsonValue& v) {
          if (index-- > 0) return false;
          next = v;
          return true;
        });
      }
    }
    if (!next.exists() || dot == std::string_view::npos) return next;
    cur = next;
    start = dot + 1;
  }
}

void JsonValue::getEach(std::span<const std::string_view> paths, std::span<JsonValue> out) const {
  const std::size_t n = std::min(paths.size(), out.size());
  // One bit per path still to find (the readers ask for a handful; more than 64 go one by one).
  if (kind_ != Kind::Object || n > 64) {
    for (std::size_t i = 0; i < n; ++i) out[i] = get(paths[i]);
    return;
  }
  std::uint64_t pending = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {};
    if (!paths[i].empty()) pending |= std::uint64_t{1} << i;
  }
  if (pending == 0) return;
  walkContainer(*this, [&](std::string_view key, const JsonValue& v) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if ((pending & bit) == 0) continue;
      const std::size_t dot = paths[i].find('.');
      // As in get(): the first member with the key decides, whatever lies below it.
      if (!keyMatches(key, paths[i].substr(0, dot))) continue;
      out[i] = dot == std::string_view::npos ? v : v.get(paths[i].substr(dot + 1));
      pending &= ~bit;
    }
    return pending == 0;
  });
}

JsonValue jsonRoot(std::string_view text) {
  const std::size_t i = text.find_first_of("{[");
  if (i == std::string_view::npos) return {};
  const Scan v = scanValue(text, i);
  return JsonValue(v.kind, text.substr(i, v.end - i));
}

JsonValue jsonWhole(std::string_view text) {
  const std::size_t i = skipSpace(text, 0);
  const Scan v = scanValue(text, i);
  if (v.kind == Kind::None) return {};
  return JsonValue(v.kind, text.substr(i, v.end - i));
}

JsonValue jsonGet(std::string_view text, std::string_view path) { return jsonRoot(text).get(path); }

std::string readText(const JsonValue& v) {
  switch (v.kind()) {
    case Kind::None:
    case Kind::Null: return {};
    case Kind::False: return "false";
    case Kind::True: return "true";
    case Kind::Number: {
      if (isPlainInteger(v.raw())) return std::string(v.raw());
      const double d = numberValue(v.raw());
      // Beyond the range of a double there is no shorter faithful form than the source text.
      if (d - d != 0) return std::string(v.raw());
      return shortestPlain(d);
    }
    case Kind::String: return unescape(v.raw());
    case Kind::Object:
    case Kind::Array: return std::string(v.raw());
  }
  return {};
}

std::string readString(const JsonValue& v) {
  if (v.kind() != Kind::String) return {};
  return unescape(v.raw());
}

std::int64_t readInt(const JsonValue& v) {
  switch (v.kind()) {
    case Kind::True: return 1;
    case Kind::String: {
      std::int64_t out = 0;
      return parsePlainInteger(unescape(v.raw()), out) ? out : 0;
    }
    case Kind::Number: {
      const double d = numberValue(v.raw());
      if (d >= -kMaxSafeInteger && d <= kMaxSafeInteger) return static_cast<std::int64_t>(d);
      std::int64_t out = 0;
      if (parsePlainInteger(v.raw(), out)) return out;
      // Written otherwise (1e18) or beyond 64 bits: the truncated value when it fits, else 0. A double
      // strictly between -2^63 and 2^63 is at least 1024 away from them, and so is the text it was
      // rounded from (within 512): it fits. A text that rounds to -2^63 or 2^63 may be just inside or
      // just outside the range (-9223372036854775809 rounds to -2^63): its own digits decide.
      if (d > -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<std::int64_t>(d);
      if (d == -9223372036854775808.0 || d == 9223372036854775808.0) return truncatedInteger(v.raw(), out) ? out : 0;
      return 0;
    }
    default: return 0;
  }
}

double readNumber(const JsonValue& v) {
  switch (v.kind()) {
    case Kind::True: return 1;
    case Kind::Number: return numberValue(v.raw());
    case Kind::String: {
      double d = 0;
      return parseDecimal(unescape(v.raw()), d) ? d : 0.0;
    }
    default: return 0;
  }
}

double readPrice(const JsonValue& v) {
  return v.kind() == Kind::Number || v.kind() == Kind::String ? readNumber(v) : 0.0;
}

bool readBool(const JsonValue& v) {
  switch (v.kind()) {
    case Kind::True: return true;
    case Kind::Number: return numberValue(v.raw()) != 0;
    case Kind::String: {
      const std::string s = unescape(v.raw());
      if (s.size() > 4) return false;
      const std::string lower = asciiLower(s);
      return lower == "1" || lower == "t" || lower == "true";
    }
    default: return false;
  }
}

std::vector<JsonValue> readList(const JsonValue& v) {
  std::vector<JsonValue> out;
  switch (v.kind()) {
    case Kind::None:
    case Kind::Null: return out;
    case Kind::Array:
      walkContainer(v, [&](std::string_view, const JsonValue& e) {
        out.push_back(e);
        return false;
      });
      return out;
    default: out.push_back(v); return out;
  }
}

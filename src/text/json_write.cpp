// The building blocks of every JSON text the program writes.

#include "text/json_write.h"

#include <charconv>
#include <cmath>

#include "text/money.h"
#include "text/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// An ASCII byte that is written as it is.
bool isPlain(unsigned char c, JsonEscapes escapes) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return escapes == JsonEscapes::Body ? c != '<' && c != '>' && c != '&' : c != 0x7f;
}

}  // namespace

void appendJsonInt(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendJsonBool(std::string& out, bool v) { out += v ? "true" : "false"; }

void appendJsonKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

std::string unsupportedJsonValue(double v) {
  if (std::isnan(v)) return "json: unsupported value: NaN";
  return v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

void appendJsonString(std::string& out, std::string_view text, JsonEscapes escapes) {
  const bool body = escapes == JsonEscapes::Body;
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run of bytes that need no escape in one go.
    std::size_t j = i;
    while (j < text.size() && isPlain(static_cast<unsigned char>(text[j]), escapes)) ++j;
    out.append(text.data() + i, j - i);
    i = j;
    if (i >= text.size()) break;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* shortForm = nullptr;
      switch (c) {
        case '"': shortForm = "\\\""; break;
        case '\\': shortForm = "\\\\"; break;
        case '\n': shortForm = "\\n"; break;
        case '\r': shortForm = "\\r"; break;
        case '\t': shortForm = "\\t"; break;
        case '\b': shortForm = body ? nullptr : "\\b"; break;
        case '\f': shortForm = body ? nullptr : "\\f"; break;
        default: break;
      }
      if (shortForm != nullptr) {
        out += shortForm;
      } else {  // the other controls; < > & (bodies); DEL (the log)
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";  // one per byte that does not start a valid sequence
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in JavaScript.
    if (body && n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

bool appendJsonFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  const double a = std::fabs(v);
  char buf[32];
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    // The exponent has no leading zero: 1e-07 is written 1e-7.
    const std::size_t e = s.find('e');
    out.append(s.substr(0, e + 2));
    std::size_t k = e + 2;
    while (k + 1 < s.size() && s[k] == '0') ++k;
    out.append(s.substr(k));
  } else {
    out += shortestPlain(v);
  }
  return true;
}

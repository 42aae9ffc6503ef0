// Configuration: the command-line options, config.txt read as YAML, and the readConfig stage.
#include "stages/config.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "market/market_client.h"
#include "os/platform.h"
#include "run/outcome.h"
#include "run/price_memory.h"
#include "run/stop.h"
#include "text/money.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

constexpr const char* kInvalidSyntax = "invalid syntax";
constexpr const char* kOutOfRange = "value out of range";

// ---- Floats ----

// Reads a decimal literal that has already passed a syntax check; nullopt when it is beyond the
// range of a double (too large or too small to be told from zero).
std::optional<double> readDecimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// [-+]? (digits [. digits?] | . digits) ([eE] [-+]? digits)?
bool isDecimalLiteral(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// A float as text: the shortest decimal form without exponent; the non-finite values by name.
// "%.2f" as the echo line shows it.
std::string twoDecimals(double v) {
  if (!std::isfinite(v)) return shortestPlain(v);
  return fmt::format("{:.2f}", v);
}

// The texts a boolean option or setting takes: 1, t, true and 0, f, false, in the usual letter cases.
std::optional<bool> parseBoolText(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// ---- Typed values of the file ----

struct Value {
  enum class Kind { Absent, Integer, Float, Bool, Text, Date, Collection };
  Kind kind = Kind::Absent;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string text;  // Text: the text; Date: its RFC 3339 form
};

Value integerValue(std::int64_t i) {
  Value v;
  v.kind = Value::Kind::Integer;
  v.i = i;
  return v;
}
Value floatValue(double f) {
  Value v;
  v.kind = Value::Kind::Float;
  v.f = f;
  return v;
}
Value textValue(std::string text, Value::Kind kind = Value::Kind::Text) {
  Value v;
  v.kind = kind;
  v.text = std::move(text);
  return v;
}

int daysInMonth(int year, int month) {
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysInMonth[month - 1];
}

// A plain scalar in YAML timestamp form (2024-01-31, 2024-01-31T08:30:00Z,
// 2001-12-14 21:59:43.10 -5), as RFC 3339 text; no zone means UTC. nullopt for anything else,
// including impossible dates such as 2024-02-30.
std::optional<std::string> timestampText(std::string_view s) {
  std::size_t i = 0;
  auto number = [&](std::size_t minDigits, std::size_t maxDigits, int& out) {
    std::size_t n = 0;
    out = 0;
    while (n < maxDigits && i < s.size() && isDigit(s[i])) {
      out = out * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    return n >= minDigits;
  };
  auto take = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  auto skipBlanks = [&] {
    std::size_t start = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i > start;
  };

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(4, 4, year) || !take('-')) return std::nullopt;
  std::size_t monthStart = i;
  if (!number(1, 2, month)) return std::nullopt;
  std::size_t monthDigits = i - monthStart;
  if (!take('-')) return std::nullopt;
  std::size_t dayStart = i;
  if (!number(1, 2, day)) return std::nullopt;
  std::size_t dayDigits = i - dayStart;

  std::string fraction;
  int zoneMinutes = 0;
  if (i == s.size()) {
    if (monthDigits != 2 || dayDigits != 2) return std::nullopt;  // a bare date is yyyy-mm-dd
  } else {
    if (!take('T') && !take('t') && !skipBlanks()) return std::nullopt;
    if (!number(1, 2, hour) || !take(':') || !number(2, 2, minute) || !take(':') || !number(2, 2, second)) {
      return std::nullopt;
    }
    if (take('.')) {
      while (i < s.size() && isDigit(s[i])) fraction += s[i++];
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    skipBlanks();
    if (take('Z')) {
      zoneMinutes = 0;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      int sign = s[i] == '-' ? -1 : 1;
      ++i;
      int zh = 0, zm = 0;
      if (!number(1, 2, zh)) return std::nullopt;
      if (take(':') && !number(2, 2, zm)) return std::nullopt;
      if (zh > 23 || zm > 59) return std::nullopt;
      zoneMinutes = sign * (zh * 60 + zm);
    }
    if (i != s.size()) return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, month, day, hour, minute, second);
  if (!fraction.empty()) out += "." + fraction;
  if (zoneMinutes == 0) {
    out += 'Z';
  } else {
    int a = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
    out += fmt::format("{}{:02d}:{:02d}", zoneMinutes < 0 ? '-' : '+', a / 60, a % 60);
  }
  return out;
}

// Digits of one base with nothing else, read as an unsigned value; nullopt past 64 bits.
std::optional<std::uint64_t> readDigits(std::string_view digits, int base) {
  std::uint64_t n = 0;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(digitValue(c));
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(base)) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + d;
  }
  return n;
}

bool allDigitsOfBase(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = digitValue(c);
    if (d < 0 || d >= base) return false;
  }
  return true;
}

std::optional<std::int64_t> signedValue(std::uint64_t magnitude, bool negative) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// The type of a plain scalar by the YAML 1.2 core schema (integers in decimal, 0o octal and 0x hex;
// floats with .inf and .nan; true/false), plus timestamps. A number too large for its type is kept
// as text, except a decimal integer, which is still a number and becomes a float.
Value resolvePlain(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    Value v;
    v.kind = Value::Kind::Bool;
    v.b = s[0] == 't' || s[0] == 'T';
    return v;
  }

  // Integers.
  {
    std::string_view body = s;
    const bool negative = takeSign(body) == '-';
    if (allDigitsOfBase(body, 10)) {
      if (auto m = readDigits(body, 10)) {
        if (auto i = signedValue(*m, negative)) return integerValue(*i);
      }
      if (auto f = readDecimal(s)) return floatValue(*f);
      return textValue(s);
    }
    std::string_view unsignedForm = s;
    if (unsignedForm.size() > 2 && unsignedForm[0] == '0' && (unsignedForm[1] == 'o' || unsignedForm[1] == 'x')) {
      int base = unsignedForm[1] == 'o' ? 8 : 16;
      std::string_view digits = unsignedForm.substr(2);
      if (allDigitsOfBase(digits, base)) {
        if (auto m = readDigits(digits, base)) {
          if (auto i = signedValue(*m, false)) return integerValue(*i);
        }
        return textValue(s);
      }
    }
  }

  // Floats.
  {
    std::string_view body = s;
    const bool negative = takeSign(body) == '-';
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
      double inf = std::numeric_limits<double>::infinity();
      return floatValue(negative ? -inf : inf);
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return floatValue(std::numeric_limits<double>::quiet_NaN());
    if (isDecimalLiteral(s)) {
      if (auto f = readDecimal(s)) return floatValue(*f);
      return textValue(s);
    }
  }

  if (auto t = timestampText(s)) return textValue(*t, Value::Kind::Date);
  return textValue(s);
}

Value resolve(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null: return {};
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
      Value v;
      v.kind = Value::Kind::Collection;
      return v;
    }
    case YAML::NodeType::Scalar: break;
  }
  const std::string& tag = node.Tag();
  // "!" marks a quoted or block scalar, which is always text; so does an explicit !!str.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return textValue(node.Scalar());
  return resolvePlain(node.Scalar());
}

std::int64_t toInteger(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return v.i;
    case Value::Kind::Float:
      // Truncated toward zero; a value beyond the 64-bit range, or not a number, cannot be converted.
      if (std::isfinite(v.f) && v.f >= -9223372036854775808.0 && v.f < 9223372036854775808.0) {
        return static_cast<std::int64_t>(v.f);
      }
      return 0;
    case Value::Kind::Bool: return v.b ? 1 : 0;
    case Value::Kind::Text: return textToInteger(v.text);
    case Value::Kind::Absent:
    case Value::Kind::Date:
    case Value::Kind::Collection: break;
  }
  return 0;
}

double toFloat(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return static_cast<double>(v.i);
    case Value::Kind::Float: return v.f;
    case Value::Kind::Bool: return v.b ? 1 : 0;
    case Value::Kind::Text: return textToFloat(v.text);
    case Value::Kind::Absent:
    case Value::Kind::Date:
    case Value::Kind::Collection: break;
  }
  return 0;
}

std::string toText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: return std::to_string(v.i);
    case Value::Kind::Float: return shortestPlain(v.f);
    case Value::Kind::Bool: return v.b ? "true" : "false";
    case Value::Kind::Text:
    case Value::Kind::Date: return v.text;
    case Value::Kind::Absent:
    case Value::Kind::Collection: break;
  }
  return "";
}

// The floor: a number of at least 0 (an integer, a float, or text that is a decimal literal); nullopt
// for anything else, so that a floor the seller meant is never silently dropped.
std::optional<double> toFloor(const Value& v) {
  double f = 0;
  switch (v.kind) {
    case Value::Kind::Absent: return 0.0;
    case Value::Kind::Integer:
    case Value::Kind::Float: f = toFloat(v); break;
    case Value::Kind::Text: {
      // A number out of a double's range (1e999, quoted or not: YAML leaves it text) is invalid, not
      // the 0 that the float conversion gives it, which would silently mean no floor.
      if (!isDecimalLiteral(v.text)) return std::nullopt;
      std::optional<double> d = readDecimal(v.text);
      if (!d) return std::nullopt;
      f = *d;
      break;
    }
    case Value::Kind::Bool:
    case Value::Kind::Date:
    case Value::Kind::Collection: return std::nullopt;
  }
  if (!std::isfinite(f) || f < 0) return std::nullopt;
  return f;
}

// The price guard: a number above 0 and below 100 (percent), as the floor reads numbers; absent is 0,
// no guard. 0 itself, 100 and more, "30%" and anything else are invalid: a guard the seller wrote is
// never silently dropped.
std::optional<double> toMaxDrop(const Value& v) {
  if (v.kind == Value::Kind::Absent) return 0.0;
  std::optional<double> f = toFloor(v);
  if (!f || !(*f > 0) || !(*f < 100)) return std::nullopt;
  return f;
}

// A switch (preview, onlyChanged): true or false, 1 or 0, or one of the boolean texts; nullopt for
// anything else, so that a seller who asked for a preview in words the program does not know gets no
// real run instead.
std::optional<bool> toSwitch(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Absent: return false;
    case Value::Kind::Bool: return v.b;
    case Value::Kind::Integer:
      if (v.i == 0 || v.i == 1) return v.i == 1;
      return std::nullopt;
    case Value::Kind::Text: return parseBoolText(v.text);
    case Value::Kind::Float:
    case Value::Kind::Date:
    case Value::Kind::Collection: break;
  }
  return std::nullopt;
}

// The notification targets as the file gives them, or why they cannot be used.
struct NotifyRead {
  std::optional<std::vector<NotifyTarget>> targets = std::vector<NotifyTarget>{};
  std::string problem;  // the stop line's text after "通知地址(notify)"; never quotes an address
};

// "notify": one address, or a list of addresses; null, "" and an empty list mean none. A scalar of
// another type (a number, say) is read as its text, and then fails as an address.
NotifyRead readNotify(const YAML::Node& node) {
  NotifyRead r;
  auto refuse = [&r](std::string problem) {
    r.targets.reset();
    r.problem = std::move(problem);
    return r;
  };
  if (node.IsNull()) return r;
  if (node.IsScalar()) {
    const std::string address = toText(resolve(node));
    if (address.empty()) return r;
    auto t = parseNotifyTarget(address);
    if (!t) return refuse("无效：" + t.error());
    r.targets->push_back(std::move(*t));
    return r;
  }
  if (!node.IsSequence()) return refuse("的值无效：既不是一个地址，也不是地址列表");
  for (std::size_t i = 0; i < node.size(); ++i) {
    const YAML::Node element = node[i];
    if (!element.IsScalar()) return refuse(fmt::format("的第{}项不是地址", i + 1));
    auto t = parseNotifyTarget(toText(resolve(element)));
    if (!t) return refuse(fmt::format("的第{}个地址无效：{}", i + 1, t.error()));
    r.targets->push_back(std::move(*t));
  }
  return r;
}

// notifyOn: problems or always, in any letter case; nullopt for anything else.
std::optional<bool> toNotifyAlways(const Value& v) {
  if (v.kind == Value::Kind::Absent) return false;
  if (v.kind == Value::Kind::Text) {
    if (iequals(v.text, "problems")) return false;
    if (iequals(v.text, "always")) return true;
  }
  return std::nullopt;
}

// Days of reports to keep: a whole number of at least 0 (30, 30.0, '30'); absent is 0, keep
// everything. 1.5, -1, "30天", true and anything else are invalid: a removal the seller did not mean is
// never guessed at.
std::optional<std::int64_t> toKeepDays(const Value& v) {
  if (v.kind == Value::Kind::Absent) return 0;
  if (v.kind == Value::Kind::Integer) {
    if (v.i >= 0) return v.i;
    return std::nullopt;
  }
  // A float, or text that is a decimal literal, taken as the floor takes it, must be whole and fit.
  std::optional<double> f = toFloor(v);
  if (!f || *f != std::floor(*f) || *f >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(*f);
}

// "proxy": an address as parseProxy reads it, or "" for none; null counts as absent.
void readProxy(const Value& v, ConfigFile& r) {
  if (v.kind == Value::Kind::Absent) return;
  if (v.kind == Value::Kind::Collection) {
    r.proxyProblem = "不是一个地址";
    return;
  }
  const std::string text = toText(v);
  if (trimBlanks(text).empty()) {
    r.proxy = Proxy{};
    return;
  }
  auto proxy = parseProxy(text);
  if (proxy)
    r.proxy = std::move(*proxy);
  else
    r.proxyProblem = std::move(proxy.error());
}

// The place of a key in kConfigKeys; a name that is not there does not compile.
consteval std::size_t keyIndex(std::string_view key) {
  for (std::size_t i = 0; i < kConfigKeys.size(); ++i)
    if (kConfigKeys[i] == key) return i;
  throw "not a key of config.txt";
}

std::string describeMark(const YAML::Mark& mark, const std::string& what) {
  if (mark.is_null()) return what;
  return fmt::format("line {}, column {}: {}", mark.line + 1, mark.column + 1, what);
}

// The first character of a short-option argument in single quotes, escaped where it would not
// show: a whole UTF-8 character when one starts there, otherwise the byte.
std::string quoteFirstLetter(std::string_view s) {
  if (s.empty()) return "''";
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  bool whole = len > 1 && len <= s.size();
  for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  if (whole) return "'" + std::string(s.substr(0, len)) + "'";
  switch (lead) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (lead < 0x20 || lead >= 0x7F) return fmt::format("'\\x{:02x}'", lead);
  return "'" + std::string(1, s[0]) + "'";
}

// A setting whose value cannot be used: its line, an error event with the value as the file gave it
// ("invalid <key>"), and the stop.
[[noreturn]] void stopOnSetting(std::string_view key, std::string_view given, const std::string& line) {
  say(line);
  logger().error().str(key, given).msg(fmt::format("invalid {}", key));
  stopRun(Outcome::BadConfig, shownLine(line));
}

[[noreturn]] void configFailed(const std::string& error) {
  logger().error().str("error", error).msg("read config.txt error");
  const std::string line = fmt::format("解析配置文件出错，错误原因: {}\n", error);
  sayRaw(line);
  stopRun(Outcome::BadConfig, shownLine(line));
}

}  // namespace

// ---- Numbers ----

std::optional<std::int64_t> parseIntegerLiteral(std::string_view text, std::string* reason) {
  auto fail = [reason](const char* why) -> std::optional<std::int64_t> {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
  };
  std::string_view body = text;
  const bool negative = takeSign(body) == '-';
  if (body.empty()) return fail(kInvalidSyntax);

  int base = 10;
  bool anyDigit = false;
  bool afterDigit = false;  // a base prefix counts as a digit: 0x_ff is allowed
  if (body.size() >= 2 && body[0] == '0') {
    char p = asciiLower(body[1]);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      body.remove_prefix(2);
    } else {
      base = 8;  // a leading 0, itself a digit
      body.remove_prefix(1);
      anyDigit = true;
    }
    afterDigit = true;
  }

  bool lastUnderscore = false;
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : body) {
    if (c == '_') {
      if (!afterDigit) return fail(kInvalidSyntax);
      afterDigit = false;
      lastUnderscore = true;
      continue;
    }
    int d = digitValue(c);
    if (d < 0 || d >= base) return fail(kInvalidSyntax);
    afterDigit = true;
    lastUnderscore = false;
    anyDigit = true;
    auto ud = static_cast<std::uint64_t>(d);
    if (!overflow && n > (std::numeric_limits<std::uint64_t>::max() - ud) / static_cast<std::uint64_t>(base)) {
      overflow = true;
    }
    if (!overflow) n = n * static_cast<std::uint64_t>(base) + ud;
  }
  if (!anyDigit || lastUnderscore) return fail(kInvalidSyntax);
  if (overflow) return fail(kOutOfRange);
  auto v = signedValue(n, negative);
  if (!v) return fail(kOutOfRange);
  return v;
}

std::int64_t textToInteger(std::string_view text) {
  // "5.00" reads as 5: a trailing point followed only by zeros is dropped.
  std::string_view s = text;
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == '0') --end;
  if (end < s.size() && end > 0 && s[end - 1] == '.') s = s.substr(0, end - 1);
  return parseIntegerLiteral(s).value_or(0);
}

double textToFloat(std::string_view text) {
  std::string_view body = text;
  const char sign = takeSign(body);
  const bool negative = sign == '-';
  const bool signedText = sign != 0;
  std::string lower = asciiLower(body);
  if (lower == "inf" || lower == "infinity") {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (lower == "nan" && !signedText) return std::numeric_limits<double>::quiet_NaN();
  if (!isDecimalLiteral(text)) return 0;
  return readDecimal(text).value_or(0);
}

// ---- Command line ----

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine r;
  auto fail = [&r](std::string error) {
    r.outcome = CommandLine::Outcome::Error;
    r.error = std::move(error);
    return r;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Positional arguments and a lone "-" are ignored.
    if (arg.size() < 2 || arg[0] != '-') continue;

    if (arg[1] != '-') {
      std::string_view shorthands = std::string_view(arg).substr(1);
      if (shorthands[0] == 'h') {
        r.outcome = CommandLine::Outcome::Help;
        return r;
      }
      return fail(fmt::format("unknown shorthand flag: {} in -{}", quoteFirstLetter(shorthands), shorthands));
    }

    if (arg.size() == 2) break;  // "--" ends the options
    std::string_view name = std::string_view(arg).substr(2);
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::size_t eq = name.find('=');
    std::string_view flag = name.substr(0, eq);
    bool* boolean = flag == "preview"       ? &r.preview
                    : flag == "no-wait"     ? &r.noWait
                    : flag == "notify-test" ? &r.notifyTest
                                            : nullptr;
    if (boolean != nullptr) {
      // A boolean option: alone it means true, and it never takes the next argument as its value.
      if (eq == std::string_view::npos) {
        *boolean = true;
        continue;
      }
      const std::string value(name.substr(eq + 1));
      std::optional<bool> v = parseBoolText(value);
      if (!v)
        return fail(fmt::format("invalid argument {} for {} flag: {}", quoteQ(value), quoteQ("--" + std::string(flag)),
                                kInvalidSyntax));
      *boolean = *v;
      continue;
    }
    if (flag != "maxCount" && flag != "every") {
      if (flag == "help") {
        r.outcome = CommandLine::Outcome::Help;
        return r;
      }
      return fail(fmt::format("unknown flag: --{}", flag));
    }
    std::string value;
    if (eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      value = args[++i];  // taken even when it starts with a hyphen
    } else {
      return fail("flag needs an argument: " + arg);
    }
    if (flag == "every") {
      // Judged with config.txt's key, after the echo line, by the same rule.
      r.every = std::move(value);
      continue;
    }
    std::string reason;
    std::optional<std::int64_t> v = parseIntegerLiteral(value, &reason);
    if (!v) {
      return fail(fmt::format("invalid argument {} for {} flag: {}", quoteQ(value), quoteQ("--maxCount"), reason));
    }
    r.maxCount = *v;
  }
  return r;
}

std::string usageText(std::string_view programName) {
  return fmt::format(
      "Usage of {}:\n"
      "      --every string   每隔一段时间运行一轮，如 30m、2h、90s（只写数字表示分钟，最短 60 秒）\n"
      "      --maxCount int   maxCount (default 200)\n"
      "      --no-wait        无人值守：停下时不等待按键，直接结束，退出码说明结果（供任务计划使用）\n"
      "      --notify-test    给 config.txt 里的每个通知地址(notify)发一条测试消息，显示结果后退出\n"
      "      --preview        只预览将要改价和上架的饰品，不做任何修改\n",
      programName);
}

// ---- config.txt ----

const std::vector<std::string>& configFileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const char* ext :
         {"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "tfvars", "dotenv", "env", "ini"}) {
      v.push_back(std::string("config.txt.") + ext);
    }
    v.emplace_back("config.txt");
    return v;
  }();
  return names;
}

std::string configNotFoundText(std::string_view dir) {
  return fmt::format("Config File {} Not Found in {}", quoteQ("config.txt"), quoteQ("[" + std::string(dir) + "]"));
}

std::optional<ConfigText> decodeConfigText(std::string bytes) {
  const auto startsWith = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
  const bool wide = startsWith("\xFF\xFE") || startsWith("\xFE\xFF") || (!bytes.empty() && bytes[0] == '\0') ||
                    (bytes.size() > 1 && bytes[1] == '\0');
  if (wide || isValidUtf8(bytes)) return ConfigText{std::move(bytes), false};
  // A byte-order mark says UTF-8: what breaks it after the mark is damage, not another encoding.
  if (startsWith("\xEF\xBB\xBF")) return std::nullopt;
  std::optional<std::string> utf8 = platform::gbkToUtf8(bytes);
  if (!utf8) return std::nullopt;
  return ConfigText{std::move(*utf8), true};
}

tl::expected<ConfigFile, std::string> parseConfigText(std::string_view yaml,
                                                      std::optional<std::int64_t> maxCountOption) {
  auto invalid = [](const std::string& what) { return tl::make_unexpected("While parsing config: " + what); };

  // YAML counts a lone carriage return (old Mac editors) as a line break, yaml-cpp does not: such
  // breaks become line feeds first. CR LF pairs stay as they are.
  std::string text(yaml);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = '\n';

  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return invalid(describeMark(e.mark, e.msg));
  } catch (const std::exception& e) {
    return invalid(e.what());
  }

  // One value for each key of kConfigKeys, by its place there.
  std::array<Value, kConfigKeys.size()> values;
  NotifyRead notify;
  try {
    if (root.IsMap()) {
      std::optional<YAML::Node> notifyNode;
      for (const auto& entry : root) {
        if (!entry.first.IsScalar()) continue;
        const std::string key = asciiLower(entry.first.Scalar());
        for (std::size_t i = 0; i < kConfigKeys.size(); ++i) {
          if (key != asciiLower(kConfigKeys[i])) continue;
          // The last matching key counts; a list of notify keeps its elements: not a Value.
          if (i == keyIndex("notify"))
            notifyNode.emplace(entry.second);
          else
            values[i] = resolve(entry.second);
        }
      }
      if (notifyNode) notify = readNotify(*notifyNode);
    } else if (!root.IsNull()) {
      const char* what = root.IsSequence() ? "a list" : "a single value";
      return invalid(
          describeMark(root.Mark(), fmt::format("the top level is {}, not a mapping of keys to values", what)));
    }
  } catch (const std::exception& e) {
    return invalid(e.what());
  }

  const Value& interval = values[keyIndex("interval")];
  const Value& ratio = values[keyIndex("ratio")];
  const Value& maxCount = values[keyIndex("maxCount")];
  const Value& desc = values[keyIndex("desc")];
  const Value& minPrice = values[keyIndex("minPrice")];
  const Value& preview = values[keyIndex("preview")];
  const Value& maxDrop = values[keyIndex("maxDrop")];
  const Value& every = values[keyIndex("every")];
  const Value& onlyChanged = values[keyIndex("onlyChanged")];
  const Value& notifyOn = values[keyIndex("notifyOn")];
  const Value& keepReportsDays = values[keyIndex("keepReportsDays")];
  const Value& proxy = values[keyIndex("proxy")];
  const Value& delistGone = values[keyIndex("delistGone")];

  ConfigFile r;
  r.interval = toInteger(interval);
  r.ratio = toFloat(ratio);
  if (maxCountOption) {
    r.maxCount = *maxCountOption;
  } else if (maxCount.kind != Value::Kind::Absent) {
    r.maxCount = toInteger(maxCount);
  } else {
    r.maxCount = 200;
  }
  r.remarkText = toText(desc);
  r.minPrice = toFloor(minPrice);
  if (!r.minPrice) r.minPriceText = toText(minPrice);
  r.preview = toSwitch(preview);
  if (!r.preview) r.previewText = toText(preview);
  r.maxDrop = toMaxDrop(maxDrop);
  if (!r.maxDrop) r.maxDropText = toText(maxDrop);
  if (every.kind != Value::Kind::Absent) r.every = toText(every);
  r.onlyChanged = toSwitch(onlyChanged);
  if (!r.onlyChanged) r.onlyChangedText = toText(onlyChanged);
  r.delistGone = toSwitch(delistGone);
  if (!r.delistGone) r.delistGoneText = toText(delistGone);
  r.notify = std::move(notify.targets);
  r.notifyProblem = std::move(notify.problem);
  r.notifyAlways = toNotifyAlways(notifyOn);
  if (!r.notifyAlways) r.notifyOnText = toText(notifyOn);
  r.keepReportsDays = toKeepDays(keepReportsDays);
  if (!r.keepReportsDays) r.keepReportsDaysText = toText(keepReportsDays);
  readProxy(proxy, r);
  return r;
}

bool ratioUsable(double ratio) { return std::isfinite(ratio) && ratio > 0; }

tl::expected<std::int64_t, std::string> parseEvery(std::string_view text, std::int64_t minSeconds) {
  constexpr std::int64_t kMostSeconds = 7 * 24 * 3600;
  std::size_t digits = 0;
  while (digits < text.size() && isDigit(text[digits])) ++digits;
  const std::string_view unit = text.substr(digits);
  std::int64_t perUnit = 0;
  if (unit.empty() || unit == "m" || unit == "M")
    perUnit = 60;
  else if (unit == "s" || unit == "S")
    perUnit = 1;
  else if (unit == "h" || unit == "H")
    perUnit = 3600;
  std::int64_t count = 0;
  if (digits == 0 || perUnit == 0 || digits > 9 ||
      std::from_chars(text.data(), text.data() + digits, count).ec != std::errc()) {
    return tl::make_unexpected("应为整数加单位 s（秒）、m（分钟）或 h（小时），如 30m；只写数字表示分钟");
  }
  const std::int64_t seconds = count * perUnit;
  if (seconds < minSeconds) {
    return tl::make_unexpected(fmt::format("最短为{}秒", minSeconds));
  }
  if (seconds > kMostSeconds) {
    return tl::make_unexpected("最长为7天");
  }
  return seconds;
}

std::string everyText(std::int64_t seconds) {
  if (seconds % 3600 == 0) return fmt::format("{}小时", seconds / 3600);
  if (seconds % 60 == 0) return fmt::format("{}分钟", seconds / 60);
  return fmt::format("{}秒", seconds);
}

std::optional<int> answerHelpOrError(const CommandLine& cl, std::string_view programName) {
  switch (cl.outcome) {
    case CommandLine::Outcome::Run: break;
    case CommandLine::Outcome::Help:
      platform::writeInheritedStderr(consoleSafe(usageText(programName)));
      say(kHelpNotice);
      return kExitFailure;
    case CommandLine::Outcome::Error:
      platform::writeInheritedStderr(consoleSafe(cl.error + "\n"));
      platform::writeInheritedStderr(consoleSafe(usageText(programName)));
      say(cl.error);
      return kExitFailure;
  }
  return std::nullopt;
}

// ---- The stage ----

void readConfig(const CommandLine& cl, Settings& s) {
  const std::string* found = nullptr;
  for (const std::string& name : configFileNames()) {
    if (platform::isRegularFile(name)) {
      found = &name;
      break;
    }
  }
  if (found == nullptr) configFailed(configNotFoundText(platform::currentDir()));

  auto bytes = platform::readFile(*found);
  if (!bytes) configFailed(bytes.error().text);
  const std::optional<ConfigText> text = decodeConfigText(std::move(*bytes));
  if (!text) {
    configFailed(
        fmt::format("{0} 既不是 UTF-8 编码也不是 GBK 编码，请用记事本打开 {0}，选择“另存为”，编码选 UTF-8 "
                    "后保存，再重新运行",
                    *found));
  }
  if (text->fromGbk) {
    sayf("{} 不是 UTF-8 编码，已按 GBK 读取；建议另存为 UTF-8", *found);
    logger().info().str("file", *found).msg("config read as GBK");
  }
  const tl::expected<ConfigFile, std::string> read = parseConfigText(text->yaml, cl.maxCount);
  if (!read) configFailed(read.error());

  s.interval = read->interval;
  s.ratio = read->ratio;
  s.maxCount = read->maxCount;
  s.remarkText = read->remarkText;
  s.minPrice = read->minPrice.value_or(0);
  s.preview = cl.preview || read->preview.value_or(false);
  // Rounds: the option wins over the key.
  const std::optional<std::string>& everyGiven = cl.every ? cl.every : read->every;
  const std::optional<tl::expected<std::int64_t, std::string>> every =
      everyGiven ? std::optional(parseEvery(*everyGiven, deployment().minEverySeconds)) : std::nullopt;
  s.notifyTargets = read->notify.value_or(std::vector<NotifyTarget>{});
  s.notifyAlways = read->notifyAlways.value_or(false);
  s.notifyTest = cl.notifyTest;
  s.maxDrop = read->maxDrop.value_or(0);
  s.onlyChanged = read->onlyChanged.value_or(false);
  s.delistGone = read->delistGone.value_or(false);
  s.keepReportsDays = read->keepReportsDays.value_or(0);
  s.proxy = read->proxy;
  s.proxyUnusable = !read->proxyProblem.empty();

  sayf("最大上架数量:{} 打开页面时间间隔:{}秒 价格系数{}", s.maxCount, s.interval, twoDecimals(s.ratio));
  logger().info().i64("interval", s.interval).i64("maxCount", s.maxCount).f64("ratio", s.ratio).msg("config");

  // Every matched item is priced at its Buff price times the coefficient: with 0, a negative
  // number, infinity or not-a-number, items would be listed for nothing or for no price at all.
  if (!ratioUsable(s.ratio)) {
    const std::string line = fmt::format(
        "价格系数(ratio)的值 {} 无效：价格系数必须是大于 0 的数字，请修改配置文件后重新运行", shortestPlain(s.ratio));
    say(line);
    logger().error().f64("ratio", s.ratio).msg("invalid ratio");
    stopRun(Outcome::BadConfig, shownLine(line));
  }
  if (!read->minPrice)
    stopOnSetting("minPrice", read->minPriceText,
                  fmt::format("最低价格(minPrice)的值 {} 无效：最低价格必须是不小于 0 的数字（单位：元，0 "
                              "表示不设最低价格），请修改配置文件后重新运行",
                              quoteQ(read->minPriceText)));
  if (!read->preview)
    stopOnSetting("preview", read->previewText,
                  fmt::format("预览(preview)的值 {} 无效：只能是 true 或 false，请修改配置文件后重新运行",
                              quoteQ(read->previewText)));
  // (The reason, never the address: an address is a secret.)
  if (!read->notify)
    stopOnSetting("notify", read->notifyProblem,
                  fmt::format("通知地址(notify){}，请修改配置文件后重新运行", read->notifyProblem));
  if (!read->notifyAlways)
    stopOnSetting("notifyOn", read->notifyOnText,
                  fmt::format("通知时机(notifyOn)的值 {} 无效：只能是 problems（运行没有顺利完成时才通知）或 "
                              "always（每次运行都通知），请修改配置文件后重新运行",
                              quoteQ(read->notifyOnText)));
  if (!read->maxDrop)
    stopOnSetting("maxDrop", read->maxDropText,
                  fmt::format("价格保护(maxDrop)的值 {} 无效：必须是大于 0 且小于 100 的数字（百分比，不带%，例如 "
                              "30），不设价格保护请删除这一行，请修改配置文件后重新运行",
                              quoteQ(read->maxDropText)));
  if (every && !*every)
    stopOnSetting(
        "every", *everyGiven,
        fmt::format("运行间隔(every)的值 {} 无效：{}，请修改后重新运行", quoteQ(*everyGiven), every->error()));
  if (!read->onlyChanged)
    stopOnSetting("onlyChanged", read->onlyChangedText,
                  fmt::format("只改变化的价格(onlyChanged)的值 {} 无效：只能是 true 或 false，请修改配置文件后重新运行",
                              quoteQ(read->onlyChangedText)));
  if (!read->delistGone)
    stopOnSetting(
        "delistGone", read->delistGoneText,
        fmt::format("下架Buff上已不在售的饰品(delistGone)的值 {} 无效：只能是 true 或 false，请修改配置文件后重新运行",
                    quoteQ(read->delistGoneText)));
  if (!read->keepReportsDays)
    stopOnSetting("keepReportsDays", read->keepReportsDaysText,
                  fmt::format("报告保留天数(keepReportsDays)的值 {} 无效：必须是不小于 0 的整数（天数，0 "
                              "表示保留全部报告），请修改配置文件后重新运行",
                              quoteQ(read->keepReportsDaysText)));
  // (The reason, never the value: it may hold the proxy's password.)
  if (!read->proxyProblem.empty())
    stopOnSetting("proxy", read->proxyProblem,
                  fmt::format("代理(proxy)的值无效：{}。请写成 http://主机:端口、https://主机:端口 或 "
                              "socks5h://主机:端口（需要时在主机前加 用户名:密码@），不用代理请写 proxy: \"\"，"
                              "请修改配置文件后重新运行",
                              read->proxyProblem));

  // Rounds only once every setting is good: a first run whose config.txt cannot be used stops like
  // a single run, since the series would have no good notification targets to keep.
  s.everySeconds = every ? **every : 0;
  if (s.everySeconds > 0) {
    sayf("按计划每{}运行一轮", everyText(s.everySeconds));
    logger().info().i64("everySeconds", s.everySeconds).msg("every");
  }
  if (s.preview) {
    say("预览模式：只读取和显示计划，不会改价，也不会上架任何饰品");
    logger().info().msg("preview");
  }
  if (s.minPrice > 0) {
    sayf("最低价格:{}元，新价格低于它的饰品不上架也不改价", shortestPlain(s.minPrice));
    logger().info().f64("minPrice", s.minPrice).msg("minPrice");
  }
  if (s.maxDrop > 0) {
    sayf(
        "价格保护:新价格比本程序上次为同一饰品设置的价格低超过{}%"
        "的饰品不上架也不改价；确实要降到这个价格时，调高maxDrop或这一次"
        "运行先删除它",
        shortestPlain(s.maxDrop));
    logger().info().f64("maxDrop", s.maxDrop).msg("maxDrop");
  }
  if (s.onlyChanged) {
    sayf("只改变化的价格:在售饰品的新价格与本程序上次成功设置的相同时不再重新改价，每件饰品至少每{}小时重新改价一次",
         std::chrono::duration_cast<std::chrono::hours>(kRefreshAfter).count());
    logger().info().msg("onlyChanged");
  }
  if (s.delistGone) {
    say("下架已售出的饰品:"
        "本程序改过价或上架过的悠悠有品在售饰品，Buff上已不在售时从悠悠有品下架；从没由本程序定价的饰品不会被下架");
    logger().info().msg("delistGone");
  }
  if (s.keepReportsDays > 0) {
    sayf("运行报告:只保留最近{}天的报告文件夹，更早的在运行开始时删除", s.keepReportsDays);
    logger().info().i64("keepReportsDays", s.keepReportsDays).msg("keepReportsDays");
  }
  // How many targets, never which: the addresses are secrets.
  if (!s.notifyTargets.empty()) {
    sayf("通知:已设置{}个通知地址，{}", s.notifyTargets.size(),
         s.notifyAlways ? "每次运行结束都发送" : "只在运行没有顺利完成时发送");
    logger()
        .info()
        .i64("targets", static_cast<std::int64_t>(s.notifyTargets.size()))
        .str("notifyOn", s.notifyAlways ? "always" : "problems")
        .msg("notify");
  }
  // The proxy's host and port, never its user or password.
  if (s.proxy && s.proxy->direct()) {
    say("代理:不使用代理，Buff、悠悠有品和通知的请求都直接发送（不管系统设置的代理）");
    logger().info().str("proxy", "").msg("proxy");
  } else if (s.proxy) {
    sayf("代理:Buff、悠悠有品和通知的请求都经由代理 {} 发送{}", s.proxy->hostPort(),
         s.proxy->user.empty() ? "" : "（使用 config.txt 里的用户名和密码）");
    logger().info().str("proxy", s.proxy->hostPort()).str("scheme", s.proxy->scheme).msg("proxy");
  } else if (const auto env = environmentProxy(); env && env->proxy.scheme == "socks5") {
    // As socks5:// libcurl would look the markets' names up on this machine; the sessions take it
    // as socks5h:// (SessionOptions::proxy).
    sayf("代理:环境变量 {} 的 socks5:// 代理 {} 按 socks5h:// 使用，由代理查询市场的域名", env->variable,
         env->proxy.hostPort());
    logger()
        .info()
        .str("proxy", env->proxy.hostPort())
        .str("scheme", "socks5h")
        .str("variable", env->variable)
        .msg("proxy");
  }
}

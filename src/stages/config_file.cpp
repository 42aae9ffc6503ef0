// The language of config.txt: YAML typed by the core schema, the numbers and switches its values are
// read as, and the rounds' time. libyaml is used here and nowhere else.
#include "stages/config_file.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <yaml.h>

#include "text/money.h"
#include "text/text.h"
#include "text/utf8.h"

struct ConfigValue {
  enum class Kind { Absent, Integer, Float, Bool, Text, Date, Collection };
  Kind kind = Kind::Absent;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string text;  // Text: the text; Date: its RFC 3339 form
  // A list (a Collection): its elements, for the key that takes one; a mapping has none.
  std::optional<std::vector<ConfigValue>> items;
};

namespace {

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

// ---- Typed values of the file ----

using Value = ConfigValue;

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

// A scalar as the parser gives it: plain ones are typed by the core schema, quoted and block ones
// (and those tagged ! or !!str) are text; another explicit tag types the text as a plain scalar
// would be, and then even an empty or ~ one is not null.
Value resolveScalar(const std::string& text, bool plain, const char* tag) {
  if (tag == nullptr) {
    if (!plain) return textValue(text);
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return {};
    return resolvePlain(text);
  }
  const std::string_view t = tag;
  if (t == "!" || t == "tag:yaml.org,2002:str") return textValue(text);
  return resolvePlain(text);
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

// "notify": one address, or a list of addresses; null, "" and an empty list mean none. A scalar of
// another type (a number, say) is read as its text, and then fails as an address.
std::optional<std::vector<NotifyTarget>> readNotify(const Value& v, std::string& problem) {
  std::vector<NotifyTarget> targets;
  auto refuse = [&problem](std::string why) {
    problem = std::move(why);
    return std::nullopt;
  };
  if (v.kind == Value::Kind::Absent) return targets;
  if (v.kind != Value::Kind::Collection) {
    const std::string address = toText(v);
    if (address.empty()) return targets;
    auto t = parseNotifyTarget(address);
    if (!t) return refuse("无效：" + t.error());
    targets.push_back(std::move(*t));
    return targets;
  }
  if (!v.items) return refuse("的值无效：既不是一个地址，也不是地址列表");
  for (std::size_t i = 0; i < v.items->size(); ++i) {
    const Value& element = (*v.items)[i];
    if (element.kind == Value::Kind::Collection || element.kind == Value::Kind::Absent)
      return refuse(fmt::format("的第{}项不是地址", i + 1));
    auto t = parseNotifyTarget(toText(element));
    if (!t) return refuse(fmt::format("的第{}个地址无效：{}", i + 1, t.error()));
    targets.push_back(std::move(*t));
  }
  return targets;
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

// "proxy": an address as parseProxy reads it, or "" for none; null counts as absent. Otherwise why
// it cannot be used, without the value.
std::optional<Refusal> readProxy(const Value& v, const ConfigOptions&, ConfigFile& r) {
  if (v.kind == Value::Kind::Absent) return std::nullopt;
  if (v.kind == Value::Kind::Collection) return Refusal{"不是一个地址", {}, {}};
  const std::string text = toText(v);
  if (trimBlanks(text).empty()) {
    r.settings.proxy = Proxy{};
    return std::nullopt;
  }
  auto proxy = parseProxy(text);
  if (!proxy) return Refusal{std::move(proxy.error()), {}, {}};
  r.settings.proxy = std::move(*proxy);
  return std::nullopt;
}

// A setting that may be refused: its value when there is one (otherwise the setting keeps its zero
// value), or the text the file gave.
template <typename T>
std::optional<Refusal> keep(std::optional<T> read, T& into, const Value& given) {
  if (!read) return Refusal{toText(given), {}, {}};
  into = std::move(*read);
  return std::nullopt;
}

// The rows' readers.
tl::expected<std::int64_t, std::string> readIntegerText(std::string_view text);

// Notes the integer setting of `row` when its lenient reading `used` is not what the file says, or is
// below 0.
void noteLenient(std::size_t row, const Value& v, std::int64_t used, ConfigFile& r) {
  bool asWritten = false;
  switch (v.kind) {
    case Value::Kind::Integer: asWritten = true; break;
    case Value::Kind::Float: asWritten = v.f == std::trunc(v.f); break;
    case Value::Kind::Text: asWritten = readIntegerText(v.text).has_value(); break;
    case Value::Kind::Absent:
    case Value::Kind::Bool:
    case Value::Kind::Date:
    case Value::Kind::Collection: break;
  }
  if (v.kind == Value::Kind::Absent || (asWritten && used >= 0)) return;
  r.lenient.push_back(LenientReading{row, toText(v), used});
}

std::optional<Refusal> readInterval(const Value& v, const ConfigOptions&, ConfigFile& r) {
  r.settings.interval = toInteger(v);
  noteLenient(settingIndex("interval"), v, r.settings.interval, r);
  return std::nullopt;
}
// Every matched item is priced at its Buff price times the coefficient: with 0, a negative number,
// infinity or not-a-number, items would be listed for nothing or for no price at all.
std::optional<Refusal> readRatio(const Value& v, const ConfigOptions&, ConfigFile& r) {
  r.settings.ratio = toFloat(v);
  if (ratioUsable(r.settings.ratio)) return std::nullopt;
  return Refusal{shortestPlain(r.settings.ratio), {}, r.settings.ratio};
}
std::optional<Refusal> readMaxCount(const Value& v, const ConfigOptions& options, ConfigFile& r) {
  r.settings.maxCount = options.maxCount ? *options.maxCount : v.kind == Value::Kind::Absent ? 200 : toInteger(v);
  if (!options.maxCount) noteLenient(settingIndex("maxCount"), v, r.settings.maxCount, r);
  return std::nullopt;
}
std::optional<Refusal> readDesc(const Value& v, const ConfigOptions&, ConfigFile& r) {
  r.settings.remarkText = toText(v);
  return std::nullopt;
}
std::optional<Refusal> readMinPrice(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toFloor(v), r.settings.minPrice, v);
}
// The option makes a preview whatever the key says.
std::optional<Refusal> readPreview(const Value& v, const ConfigOptions& options, ConfigFile& r) {
  std::optional<Refusal> refused = keep(toSwitch(v), r.settings.preview, v);
  r.settings.preview = r.settings.preview || options.preview;
  return refused;
}
std::optional<Refusal> readMaxDrop(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toMaxDrop(v), r.settings.maxDrop, v);
}
// The option wins over the key.
std::optional<Refusal> readEvery(const Value& v, const ConfigOptions& options, ConfigFile& r) {
  std::optional<std::string> given = options.every;
  if (!given && v.kind != Value::Kind::Absent) given = toText(v);
  if (!given) return std::nullopt;
  const tl::expected<std::int64_t, std::string> seconds = parseEvery(*given, options.minEverySeconds);
  if (!seconds) return Refusal{std::move(*given), seconds.error(), {}};
  r.everySeconds = *seconds;
  return std::nullopt;
}
std::optional<Refusal> readOnlyChanged(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toSwitch(v), r.settings.onlyChanged, v);
}
std::optional<Refusal> readDelistGone(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toSwitch(v), r.settings.delistGone, v);
}
std::optional<Refusal> readVerbose(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toSwitch(v), r.settings.verbose, v);
}
std::optional<Refusal> readNotifyKey(const Value& v, const ConfigOptions&, ConfigFile& r) {
  std::string problem;
  std::optional<std::vector<NotifyTarget>> targets = readNotify(v, problem);
  if (!targets) return Refusal{std::move(problem), {}, {}};
  r.settings.notifyTargets = std::move(*targets);
  return std::nullopt;
}
std::optional<Refusal> readNotifyOn(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toNotifyAlways(v), r.settings.notifyAlways, v);
}
std::optional<Refusal> readKeepReportsDays(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toKeepDays(v), r.settings.keepReportsDays, v);
}
// Whole MiB, read as the days of keepReportsDays are: 0 (the log grows) or more.
std::optional<Refusal> readLogMaxMiB(const Value& v, const ConfigOptions&, ConfigFile& r) {
  return keep(toKeepDays(v), r.settings.logMaxMiB, v);
}

std::string describeMark(const yaml_mark_t& mark, const std::string& what) {
  return fmt::format("line {}, column {}: {}", mark.line + 1, mark.column + 1, what);
}

// libyaml's own description of why the text is not YAML: its problem where it met it, and the
// context it was in (a quoted scalar, a flow sequence, ...) where it gives one.
std::string parserProblem(const yaml_parser_t& parser) {
  const std::string problem = parser.problem != nullptr ? parser.problem : "out of memory";
  if (parser.error == YAML_READER_ERROR) return fmt::format("byte {}: {}", parser.problem_offset, problem);
  if (parser.error == YAML_MEMORY_ERROR) return problem;
  std::string out = describeMark(parser.problem_mark, problem);
  if (parser.context != nullptr) {
    out += fmt::format(" ({} at line {}, column {})", parser.context, parser.context_mark.line + 1,
                       parser.context_mark.column + 1);
  }
  return out;
}

// The code point of U+FFFD, which stands for a broken sequence of UTF-16 or UTF-32.
constexpr char32_t kReplacement = 0xFFFD;

// YAML's own test of a text's encoding, by its first bytes (a byte-order mark, or the zero bytes of
// an ASCII first character); UTF-16 and UTF-32 become UTF-8, with U+FFFD for what is broken. libyaml
// itself tells UTF-16 only by its mark and has no UTF-32.
std::string asUtf8(std::string_view in) {
  auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : 0x100u; };
  int unit = 1;
  bool bigEndian = false;
  if (at(0) == 0 && at(1) == 0 && ((at(2) == 0xFE && at(3) == 0xFF) || (at(2) == 0 && at(3) < 0x100))) {
    unit = 4, bigEndian = true;
  } else if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) {
    unit = 4;
  } else if (at(0) < 0x100 && at(0) != 0 && at(1) == 0 && at(2) == 0 && at(3) == 0) {
    unit = 4;
  } else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) < 0x100)) {
    unit = 2, bigEndian = true;
  } else if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) < 0x100 && at(0) != 0 && at(1) == 0)) {
    unit = 2;
  }
  if (unit == 1) return std::string(in);
  auto read = [&](std::size_t i) {
    char32_t v = 0;
    for (int b = 0; b < unit; ++b) {
      const auto byte = static_cast<char32_t>(static_cast<unsigned char>(in[i + static_cast<std::size_t>(b)]));
      v |= byte << (8 * (bigEndian ? unit - 1 - b : b));
    }
    return v;
  };
  std::string out;
  const std::size_t step = static_cast<std::size_t>(unit);
  std::size_t i = 0;
  for (; i + step <= in.size(); i += step) {
    char32_t c = read(i);
    if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 2 * step <= in.size()) {
      const char32_t low = read(i + step);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += step;
      }
    }
    appendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : c);
  }
  if (i < in.size()) appendUtf8(out, kReplacement);
  return out;
}

// One open list or mapping while the document is read.
struct Open {
  bool list = false;
  std::string anchor;
  Value value;                      // a Collection; a list's items as they come
  bool keyNext = true;              // a mapping: the next node is a key
  std::size_t row = kSettingCount;  // the top mapping: the row of the key before the value that comes
  yaml_mark_t mark{};               // where it starts
};

// A node that an anchor names: its value, and its text when it is a scalar (which may be a key).
struct Anchored {
  Value value;
  std::optional<std::string> key;
  bool mapping = false;
};

// What the first document of the text gives: the value of each key of kSettings (the last matching
// key counts) and its line, and the keys that are no setting.
struct Document {
  std::array<Value, kSettingCount> values;
  std::array<std::size_t, kSettingCount> lines{};
  std::vector<UnknownKey> unknownKeys;
};

// The document of the text, or why the text is not YAML or its top level not a mapping.
tl::expected<Document, std::string> readDocument(const std::string& text) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return tl::make_unexpected(std::string("out of memory"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

  Document document;
  std::array<Value, kSettingCount>& values = document.values;
  std::vector<Open> open;
  std::map<std::string, Anchored> anchors;
  std::optional<std::string> failure;
  bool done = false;

  // A whole node: named by its anchor, then handed to the list or mapping it stands in.
  auto complete = [&](const Value& v, const std::optional<std::string>& key, const std::string& anchor,
                      const yaml_mark_t& mark, bool mapping) {
    if (!anchor.empty()) anchors[anchor] = Anchored{v, key, mapping};
    if (open.empty()) {
      if (!mapping && v.kind != Value::Kind::Absent) {
        const char* what = v.kind == Value::Kind::Collection ? "a list" : "a single value";
        failure = describeMark(mark, fmt::format("the top level is {}, not a mapping of keys to values", what));
      }
      done = true;
      return;
    }
    Open& parent = open.back();
    if (parent.list) {
      Value element = v;
      element.items.reset();  // a list's elements keep none of their own
      parent.value.items->push_back(std::move(element));
      return;
    }
    if (open.size() == 1) {
      if (parent.keyNext) {
        parent.row = key ? settingIndex(*key) : kSettingCount;
        if (parent.row < kSettingCount)
          document.lines[parent.row] = mark.line + 1;
        else if (key)
          document.unknownKeys.push_back(UnknownKey{*key, mark.line + 1});
      } else if (parent.row < kSettingCount)
        values[parent.row] = v;
    }
    parent.keyNext = !parent.keyNext;
  };

  while (!done && !failure) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      failure = parserProblem(parser);
      break;
    }
    const yaml_mark_t mark = event.start_mark;
    auto anchorOf = [](const yaml_char_t* a) {
      return a != nullptr ? std::string(reinterpret_cast<const char*>(a)) : "";
    };
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        const std::string s(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        const bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        const char* tag = reinterpret_cast<const char*>(event.data.scalar.tag);
        const Value v = resolveScalar(s, plain, tag);
        std::optional<std::string> key;
        if (v.kind != Value::Kind::Absent) key = s;
        complete(v, key, anchorOf(event.data.scalar.anchor), mark, false);
        break;
      }
      case YAML_ALIAS_EVENT: {
        const auto it = anchors.find(anchorOf(event.data.alias.anchor));
        if (it == anchors.end()) {
          failure = describeMark(mark, "found undefined alias");
        } else {
          const Anchored a = it->second;
          complete(a.value, a.key, "", mark, a.mapping);
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        Open o;
        o.list = event.type == YAML_SEQUENCE_START_EVENT;
        o.anchor = anchorOf(o.list ? event.data.sequence_start.anchor : event.data.mapping_start.anchor);
        o.value.kind = Value::Kind::Collection;
        o.mark = mark;
        if (o.list) o.value.items.emplace();
        // An alias within the node itself stands for a list or mapping without its elements.
        if (!o.anchor.empty()) anchors[o.anchor] = Anchored{o.value, std::nullopt, !o.list};
        open.push_back(std::move(o));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open o = std::move(open.back());
        open.pop_back();
        complete(o.value, std::nullopt, o.anchor, o.mark, !o.list);
        break;
      }
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT: done = true; break;
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  if (failure) return tl::make_unexpected(*failure);
  return document;
}

}  // namespace

// The texts a boolean option or setting takes: 1, t, true and 0, f, false, in the usual letter cases.
std::optional<bool> parseBoolText(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// ---- Numbers ----

tl::expected<std::int64_t, std::string> parseIntegerLiteral(std::string_view text) {
  auto fail = [](const char* why) { return tl::make_unexpected(std::string(why)); };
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
  return *v;
}

namespace {

// Text as an integer setting reads it, or why it does not read.
tl::expected<std::int64_t, std::string> readIntegerText(std::string_view text) {
  // "5.00" reads as 5: a trailing point followed only by zeros is dropped.
  std::string_view s = text;
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == '0') --end;
  if (end < s.size() && end > 0 && s[end - 1] == '.') s = s.substr(0, end - 1);
  return parseIntegerLiteral(s);
}

}  // namespace

std::int64_t textToInteger(std::string_view text) { return readIntegerText(text).value_or(0); }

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

tl::expected<ConfigFile, std::string> parseConfigText(std::string_view yaml, const ConfigOptions& options) {
  const auto document = readDocument(asUtf8(yaml));
  if (!document) return tl::make_unexpected("While parsing config: " + document.error());

  ConfigFile r;
  r.lines = document->lines;
  r.unknownKeys = document->unknownKeys;
  for (std::size_t i = 0; i < kSettingCount; ++i) r.refused[i] = kSettings[i].read(document->values[i], options, r);
  r.settings.proxyUnusable = r.refused[settingIndex("proxy")].has_value();
  return r;
}

// The rows' order is the README's; `stopOrder` keeps the order in which the stops have always been
// judged.
const std::array<SettingRow, kSettingCount> kSettings = {{
    {"interval", "integer", "0", readInterval, "", 0, false},
    {"ratio", "number", "invalid: the run stops", readRatio,
     "价格系数(ratio)的值 {1} 无效：价格系数必须是大于 0 的数字，请修改配置文件后重新运行", 0, false},
    {"maxCount", "integer", "200", readMaxCount, "", 0, false},
    {"desc", "text", "none", readDesc, "", 0, false},
    {"minPrice", "number", "no floor", readMinPrice,
     "最低价格(minPrice)的值 {0} 无效：最低价格必须是不小于 0 的数字（单位：元，0 "
     "表示不设最低价格），请修改配置文件后重新运行",
     1, false},
    {"preview", "switch", "false", readPreview,
     "预览(preview)的值 {0} 无效：只能是 true 或 false，请修改配置文件后重新运行", 2, false},
    {"maxDrop", "number", "no guard", readMaxDrop,
     "价格保护(maxDrop)的值 {0} 无效：必须是大于 0 且小于 100 的数字（百分比，不带%，例如 "
     "30），不设价格保护请删除这一行，请修改配置文件后重新运行",
     5, false},
    {"every", "duration", "one run", readEvery, "运行间隔(every)的值 {0} 无效：{2}，请修改后重新运行", 6, true},
    {"onlyChanged", "switch", "false", readOnlyChanged,
     "只改变化的价格(onlyChanged)的值 {0} 无效：只能是 true 或 false，请修改配置文件后重新运行", 7, false},
    // (The reason, never the address: an address is a secret.)
    {"notify", "addresses", "no notification", readNotifyKey, "通知地址(notify){1}，请修改配置文件后重新运行", 3, true},
    {"notifyOn", "word", "problems", readNotifyOn,
     "通知时机(notifyOn)的值 {0} 无效：只能是 problems（运行没有顺利完成时才通知）或 "
     "always（每次运行都通知），请修改配置文件后重新运行",
     4, true},
    {"keepReportsDays", "integer", "0: keep everything", readKeepReportsDays,
     "报告保留天数(keepReportsDays)的值 {0} 无效：必须是不小于 0 的整数（天数，0 "
     "表示保留全部报告），请修改配置文件后重新运行",
     8, false},
    // (The reason, never the value: it may hold the proxy's password.)
    {"proxy", "address", "the environment's HTTPS_PROXY (else ALL_PROXY) / NO_PROXY", readProxy,
     "代理(proxy)的值无效：{1}。请写成 http://主机:端口、https://主机:端口 或 "
     "socks5h://主机:端口（需要时在主机前加 用户名:密码@），不用代理请写 proxy: \"\"，"
     "请修改配置文件后重新运行",
     9, true},
    // Its stop comes after onlyChanged's, before keepReportsDays'.
    {"delistGone", "switch", "false", readDelistGone,
     "下架Buff上已不在售的饰品(delistGone)的值 {0} 无效：只能是 true 或 false，请修改配置文件后重新运行", 7, false},
    // Its stop comes after preview's.
    {"verbose", "switch", "false", readVerbose,
     "详细提示(verbose)的值 {0} 无效：只能是 true 或 false，请修改配置文件后重新运行", 2, false},
    // Its stop comes last.
    {"logMaxMiB", "integer", "0: the log grows", readLogMaxMiB,
     "日志大小上限(logMaxMiB)的值 {0} 无效：必须是不小于 0 的整数（单位 MiB，0 "
     "表示不限制日志大小），请修改配置文件后重新运行",
     10, false},
}};

std::size_t settingIndex(std::string_view key) {
  const std::string lower = asciiLower(key);
  for (std::size_t i = 0; i < kSettingCount; ++i)
    if (asciiLower(kSettings[i].key) == lower) return i;
  return kSettingCount;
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

// ---- The seller's mistakes ----

bool isKeyCharacter(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::optional<std::string_view> nearestKey(std::string_view key) {
  const std::string typed = asciiLower(key);
  std::optional<std::string_view> best;
  std::size_t bestDistance = 3;  // a letter or two apart
  for (const SettingRow& row : kSettings) {
    const std::string known = asciiLower(row.key);
    // Levenshtein's distance, one row at a time.
    std::vector<std::size_t> previous(known.size() + 1), current(known.size() + 1);
    for (std::size_t j = 0; j <= known.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= typed.size(); ++i) {
      current[0] = i;
      for (std::size_t j = 1; j <= known.size(); ++j) {
        const std::size_t change = previous[j - 1] + (typed[i - 1] == known[j - 1] ? 0 : 1);
        current[j] = std::min({change, previous[j] + 1, current[j - 1] + 1});
      }
      std::swap(previous, current);
    }
    const std::size_t distance = previous[known.size()];
    // Half of a short key changed is another word, not a slip.
    if (distance < bestDistance && 2 * distance < known.size()) {
      bestDistance = distance;
      best = row.key;
    }
  }
  return best;
}

namespace {

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";    // ：
constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";    // ，
constexpr std::string_view kFullWidthPercent = "\xEF\xBC\x85";  // ％
constexpr std::array<std::string_view, 4> kChineseQuotes = {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98",
                                                            "\xE2\x80\x99"};  // “ ” ‘ ’

bool isNumberSetting(std::size_t row) {
  if (row >= kSettingCount) return false;
  const std::string_view kind = kSettings[row].kind;
  return kind == "integer" || kind == "number";
}

// A value a hint may repeat: not an address or a password, and not that of a key the program does
// not know (a mistyped notify or proxy).
bool valueMayBeShown(std::size_t row) {
  return row < kSettingCount && kSettings[row].key != "notify" && kSettings[row].key != "proxy";
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Replaces every Chinese quote of `value` with `to`; whether there was one.
bool replaceChineseQuotes(std::string& value, std::string_view to) {
  bool found = false;
  for (std::string_view q : kChineseQuotes)
    if (value.find(q) != std::string::npos) {
      found = true;
      replaceAll(value, q, to);
    }
  return found;
}

// A value without the comment that follows it (" #" outside quotes).
std::string_view withoutComment(std::string_view value) {
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (i == 0) quote = c;
    } else if (c == '#' && i > 0 && isBlank(value[i - 1])) {
      return trimBlanks(value.substr(0, i));
    }
  }
  return trimBlanks(value);
}

// What is wrong with a number's value, and the value to write: Chinese quotes, blanks inside its
// quotes, a comma, a percent sign, a unit.
std::string fixNumber(std::string value, std::size_t row, std::vector<std::string>& problems) {
  if (replaceChineseQuotes(value, "")) problems.emplace_back("用了中文引号，数字不用加引号");
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (trimBlanks(value).size() != value.size()) {
    problems.emplace_back("引号里多了空格");
    value = std::string(trimBlanks(value));
  }
  if (value.find(',') != std::string::npos || value.find(kFullWidthComma) != std::string::npos) {
    problems.emplace_back("数字里不能有逗号");
    replaceAll(value, kFullWidthComma, ",");
    const std::size_t comma = value.find(',');
    // 0,95 is a decimal comma; 1,000 groups thousands.
    const bool decimal = kSettings[row].kind == "number" && value.find(',', comma + 1) == std::string::npos &&
                         value.size() - comma - 1 != 3;
    replaceAll(value, ",", decimal ? "." : "");
  }
  const bool fullWidthPercent = value.ends_with(kFullWidthPercent);
  if (fullWidthPercent || value.ends_with('%')) {
    value.resize(value.size() - (fullWidthPercent ? kFullWidthPercent.size() : 1));
    value = std::string(trimBlanks(value));
    if (kSettings[row].key == "ratio") {
      problems.emplace_back("价格系数是倍数，不带百分号");
      if (isDecimalLiteral(value))
        if (const std::optional<double> d = readDecimal(value)) value = shortestPlain(*d / 100);
    } else {
      problems.emplace_back("不带百分号");
    }
  }
  // A number and a unit after it: 3s, 100个, 5秒.
  std::size_t digits = value.starts_with('-') ? 1 : 0;
  while (digits < value.size() && (isDigit(value[digits]) || value[digits] == '.')) ++digits;
  const std::string_view number = std::string_view(value).substr(0, digits);
  if (isDecimalLiteral(number) && digits < value.size() && !isDecimalLiteral(value)) {
    problems.emplace_back("数字后面不能带单位");
    value = value.substr(0, digits);
  }
  return value;
}

// The mistake of one line, when it has one.
std::optional<ConfigMistake> lineMistake(std::string_view line, std::size_t number) {
  const std::string_view body = trimBlanks(line);
  if (body.empty() || body.front() == '#') return std::nullopt;
  std::size_t indent = 0;
  while (indent < line.size() && isBlank(line[indent])) ++indent;
  const bool tab = line.find('\t') != std::string_view::npos;

  // The key: a word before the first colon, ASCII or full-width.
  std::size_t end = indent;
  while (end < line.size() && isKeyCharacter(line[end])) ++end;
  const std::string_view key = line.substr(indent, end - indent);
  std::size_t after = end;
  while (after < line.size() && line[after] == ' ') ++after;
  const std::string_view rest = line.substr(after);
  const bool fullWidth = !key.empty() && rest.starts_with(kFullWidthColon);
  const bool colon = !key.empty() && rest.starts_with(':');
  if (!fullWidth && !colon) {
    if (!tab) return std::nullopt;
    return ConfigMistake{number, kSettingCount, fmt::format("config.txt 第{}行：用了Tab键，请把Tab换成空格", number)};
  }
  const std::size_t row = settingIndex(key);
  std::string_view valueText = rest.substr(fullWidth ? kFullWidthColon.size() : 1);

  std::vector<std::string> problems;
  if (fullWidth) problems.emplace_back("冒号是中文的全角冒号“：”，要用英文冒号");
  if (colon && !valueText.empty() && !isBlank(valueText.front()) && !valueText.starts_with("//"))
    problems.emplace_back("冒号后面少了一个空格");
  if (tab) problems.emplace_back("用了Tab键，要用空格");
  std::string value(withoutComment(valueText));
  if (isNumberSetting(row)) {
    value = fixNumber(std::move(value), row, problems);
  } else {
    if (replaceChineseQuotes(value, "\"")) problems.emplace_back("用了中文引号，要用英文引号");
    if (value.starts_with('"') && value.find('\\') != std::string::npos) {
      problems.emplace_back("双引号里的反斜杠\\会被当成转义符，要用单引号");
      std::string inner =
          value.size() >= 2 && value.back() == '"' ? value.substr(1, value.size() - 2) : value.substr(1);
      replaceAll(inner, "'", "''");
      value = "'" + inner + "'";
    }
  }
  if (problems.empty()) return std::nullopt;
  std::string what;
  for (const std::string& p : problems) what += (what.empty() ? "" : "，") + p;
  const std::string write =
      valueMayBeShown(row) ? fmt::format("{}: {}", kSettings[row].key, value) : fmt::format("{}: 后面接原来的值", key);
  return ConfigMistake{number, row, fmt::format("config.txt 第{}行：{}，请写成 {}", number, what, write)};
}

// The text's lines, each without its line end, the first without a byte-order mark.
std::vector<std::string_view> textLines(std::string_view text) {
  text = withoutByteOrderMark(text);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<ConfigMistake> findConfigMistakes(std::string_view yaml) {
  std::vector<ConfigMistake> out;
  const std::vector<std::string_view> lines = textLines(yaml);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (std::optional<ConfigMistake> m = lineMistake(lines[i], i + 1)) out.push_back(std::move(*m));
  return out;
}

bool asksVerbose(std::string_view yaml) {
  for (std::string_view line : textLines(yaml)) {
    std::string packed;
    for (char c : line)
      if (!isBlank(c)) packed += c;
    if (iequals(packed, "verbose:true")) return true;
  }
  return false;
}

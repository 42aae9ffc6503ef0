// The language of config.txt: what the file gives, read leniently (parseConfigText), the numbers and
// switches its values are read as, and the time between rounds. Pure: nothing here prints or stops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "market/notify.h"
#include "market/proxy.h"

// What config.txt gives, read leniently: a value that cannot be used is kept as text for its stop line.
struct ConfigFile {
  std::int64_t interval = 0;  // seconds
  double ratio = 0;           // coefficient applied to every Buff price
  std::int64_t maxCount = 200;
  std::string remarkText;  // file key "desc"
  // The price floor in yuan (file key "minPrice"; 0: none). nullopt when the file gives something
  // that is not a number of at least 0; `minPriceText` then holds what it gave.
  std::optional<double> minPrice = 0.0;
  std::string minPriceText;
  // A preview only (file key "preview" or the option --preview, either one is enough). nullopt when
  // the file gives something that is not a boolean; `previewText` then holds what it gave.
  std::optional<bool> preview = false;
  std::string previewText;
  // The price guard in percent (file key "maxDrop"; 0: the key is absent, no guard). nullopt when the
  // file gives something that is not a number above 0 and below 100; `maxDropText` then holds it.
  std::optional<double> maxDrop = 0.0;
  std::string maxDropText;
  // Rounds (file key "every"): the value as text when the file gives one (a bare number is minutes),
  // judged by parseEvery.
  std::optional<std::string> every;
  // Only what changed is re-priced (file key "onlyChanged"). nullopt when the file gives something
  // that is not a boolean; `onlyChangedText` then holds what it gave.
  std::optional<bool> onlyChanged = false;
  std::string onlyChangedText;
  // Where the outcome of a run is sent (file key "notify": one https address or a list of them;
  // absent, null, "" or an empty list: nowhere). nullopt when the file gives anything else;
  // `notifyProblem` then says what, as the stop line goes on after "通知地址(notify)", without
  // quoting an address: the addresses are secrets.
  std::optional<std::vector<NotifyTarget>> notify = std::vector<NotifyTarget>{};
  std::string notifyProblem;
  // When (file key "notifyOn"): "problems" (false, the default) or "always" (true), in any letter
  // case. nullopt for any other value; `notifyOnText` then holds it.
  std::optional<bool> notifyAlways = false;
  std::string notifyOnText;
  // How many days of reports are kept (file key "keepReportsDays"; 0: all of them). nullopt when the
  // file gives something that is not a whole number of at least 0; `keepReportsDaysText` then holds it.
  std::optional<std::int64_t> keepReportsDays = 0;
  std::string keepReportsDaysText;
  // The proxy (file key "proxy"): nullopt when absent or null; "" gives a direct() one. When the value
  // cannot be used, nullopt too and `proxyProblem` says why, without the value: it may hold a password.
  std::optional<Proxy> proxy;
  std::string proxyProblem;
};

// ---- Numbers ----

// A whole integer literal: optional sign, then decimal digits, or a base prefix (0x, 0o or a leading
// 0, 0b; either letter case) and digits of that base; an underscore may stand between two digits
// (or after a prefix). Otherwise the reason: "invalid syntax" or "value out of range".
tl::expected<std::int64_t, std::string> parseIntegerLiteral(std::string_view text);

// Text read as an integer setting: a trailing point followed only by zeros is dropped ("5.00"),
// then the text must be an integer literal as above; anything else gives 0.
std::int64_t textToInteger(std::string_view text);

// Text read as a float setting: a decimal literal with an optional exponent, or inf / infinity
// (optionally signed) / nan in any letter case; 0 when it does not parse or is out of range.
double textToFloat(std::string_view text);

// The texts a boolean option or setting takes: 1, t, true and 0, f, false, in the usual letter cases.
std::optional<bool> parseBoolText(std::string_view s);

// The reason a text that is not a number of its kind gets.
inline constexpr const char* kInvalidSyntax = "invalid syntax";

// ---- config.txt ----

// Every key of config.txt, spelled as the README lists them; parseConfigText reads these and no other.
inline constexpr std::array<std::string_view, 13> kConfigKeys = {
    "interval", "ratio",       "maxCount", "desc",     "minPrice",        "preview", "maxDrop",
    "every",    "onlyChanged", "notify",   "notifyOn", "keepReportsDays", "proxy"};

// Reads YAML text: the top-level keys of kConfigKeys, matched without regard to letter case (when
// several keys match, the last one counts); a null value counts as absent. `maxCountOption`, when
// given, wins over the file. A file that is not YAML or not a mapping fails with "While parsing
// config: ...".
tl::expected<ConfigFile, std::string> parseConfigText(std::string_view yaml,
                                                      std::optional<std::int64_t> maxCountOption);

// A coefficient with which prices make sense: a finite number greater than 0.
bool ratioUsable(double ratio);

// The time between two rounds in seconds: a whole number followed by s, m or h (a bare number is
// minutes), at least `minSeconds` and at most 7 days; otherwise the reason (Chinese).
tl::expected<std::int64_t, std::string> parseEvery(std::string_view text, std::int64_t minSeconds);
// Seconds as the seller wrote them: 90 -> "90秒", 1800 -> "30分钟", 7200 -> "2小时".
std::string everyText(std::int64_t seconds);

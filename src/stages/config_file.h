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
#include "run/settings.h"

// The typed value of one key as the file gives it (a YAML scalar, a list, or absent); its rows read it.
struct ConfigValue;

// Why a key's value cannot be used: what the stop line shows and the error event logs under the key.
struct Refusal {
  std::string given;             // the value as the file gave it, or, where the value may hold a secret, the reason
  std::string reason;            // "every": what parseEvery said of it
  std::optional<double> number;  // "ratio": logged as the number it is
};

struct ConfigFile;

// A top-level key of config.txt that is not a setting, and its line (from 1).
struct UnknownKey {
  std::string key;
  std::size_t line = 0;
};

// An integer setting (interval, maxCount) as the lenient reading took it, where that is not what the
// file says (3s, 100个, 2.9, true) or is below 0: the value as the file gave it and the one used.
struct LenientReading {
  std::size_t row = 0;  // its place in kSettings
  std::string given;
  std::int64_t used = 0;
};

// What the command line and the deployment add to the reading of config.txt.
struct ConfigOptions {
  std::optional<std::int64_t> maxCount;  // --maxCount: wins over the key
  std::optional<std::string> every;      // --every: wins over the key
  bool preview = false;                  // --preview: a preview whatever the key says
  std::int64_t minEverySeconds = 60;     // the shortest time between rounds
};

// One key of config.txt: the file's reader and readConfig's stops are driven by the rows, and the
// README's tables of keys are checked against them.
struct SettingRow {
  std::string_view key;     // as the README spells it; matched without regard to letter case
  std::string_view kind;    // what the value is: "integer", "number", "text", "switch", ...
  std::string_view absent;  // what the setting is when the key is absent or null, as the README says
  // Reads the value into its field of `file.settings`; a Refusal when it cannot be used (the run
  // then stops).
  std::optional<Refusal> (*read)(const ConfigValue& value, const ConfigOptions& options, ConfigFile& file);
  // The stop line of a Refusal: {0} the given text in quotes, {1} as it is, {2} the reason. Empty for
  // a key whose every value can be used.
  std::string_view stopLine;
  // Where the stop of this key comes among the stops (the first one the run meets is the one said).
  int stopOrder;
  // A round whose config.txt cannot be used keeps the series' last good value of this key.
  bool keptInRounds;
};

// Every key of config.txt, in the README's order.
inline constexpr std::size_t kSettingCount = 16;
extern const std::array<SettingRow, kSettingCount> kSettings;

// The place of `key` in kSettings; kSettings.size() for a name that is not a key.
std::size_t settingIndex(std::string_view key);

// What config.txt gives, read leniently: a value that cannot be used is refused with the text of its
// stop line.
struct ConfigFile {
  // The settings the file gives, each by its row's reader; a refused one keeps its zero value. What
  // only the command line gives (`notifyTest`) and rounds (`everySeconds`) are left to readConfig.
  Settings settings;
  // Rounds (file key "every", or --every): seconds from one round's start to the next; 0: one run.
  // Not in `settings` until readConfig has found every setting good.
  std::int64_t everySeconds = 0;
  // By the place of the key in kSettings: why its value cannot be used, when it cannot. For notify
  // the reason as the stop line goes on after "通知地址(notify)", and for proxy the reason too: an
  // address and a proxy's password are secrets.
  std::array<std::optional<Refusal>, kSettingCount> refused;
  // By the place of the key in kSettings: the line (from 1) of the key that counted; 0 when absent.
  std::array<std::size_t, kSettingCount> lines{};
  // The top-level keys that are no setting, in file order.
  std::vector<UnknownKey> unknownKeys;
  // The integer settings the lenient reading did not take as written, in kSettings order.
  std::vector<LenientReading> lenient;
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

// Reads YAML text: the top-level keys of kSettings, matched without regard to letter case (when
// several keys match, the last one counts); a null value counts as absent. The options win over the
// file. A file that is not YAML or not a mapping fails with "While parsing config: ...".
tl::expected<ConfigFile, std::string> parseConfigText(std::string_view yaml, const ConfigOptions& options = {});

// A character of a key as sellers write one: an ASCII letter, a digit or an underscore.
bool isKeyCharacter(char c);

// The setting whose key is nearest to `key` when one is close (a letter or two apart, letter case
// aside): maxCout gives maxCount. Nullopt when none is.
std::optional<std::string_view> nearestKey(std::string_view key);

// A line of config.txt that holds a mistake sellers often make, and what to write instead.
struct ConfigMistake {
  std::size_t line = 0;             // from 1
  std::size_t row = kSettingCount;  // the setting of the line; kSettingCount when none
  std::string text;                 // the hint: the line number, what is wrong, what to write
};
// The mistakes of the text, line by line: a full-width colon, no space after the colon, a tab, a
// backslash inside double quotes, Chinese quotes, and in a number a comma, a percent sign, a unit or
// blanks inside its quotes. A hint never repeats the value of notify or proxy, nor that of a key the
// program does not know: they may hold an address or a password.
std::vector<ConfigMistake> findConfigMistakes(std::string_view yaml);

// Whether a line of the text is `verbose: true` (blanks aside, letter case aside): for a text the
// YAML reader refuses, which then cannot say it as a setting.
bool asksVerbose(std::string_view yaml);

// A coefficient with which prices make sense: a finite number greater than 0.
bool ratioUsable(double ratio);

// The time between two rounds in seconds: a whole number followed by s, m or h (a bare number is
// minutes), at least `minSeconds` and at most 7 days; otherwise the reason (Chinese).
tl::expected<std::int64_t, std::string> parseEvery(std::string_view text, std::int64_t minSeconds);
// Seconds as the seller wrote them: 90 -> "90秒", 1800 -> "30分钟", 7200 -> "2小时".
std::string everyText(std::int64_t seconds);

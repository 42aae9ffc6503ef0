// Configuration: the command-line options --maxCount, --preview, --no-wait, --every and --notify-test
// and the file config.txt, read into the settings of a run. readConfig() wires the pieces below to the
// process; they are pure and return results instead of printing or stopping, so they can be tested
// directly.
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
  // Listings this program priced whose Buff order is gone are taken off sale on Youpin (file key
  // "delistGone"). nullopt when the file gives something that is not a boolean; `delistGoneText` then
  // holds what it gave.
  std::optional<bool> delistGone = false;
  std::string delistGoneText;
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
// (or after a prefix). `reason` gets "invalid syntax" or "value out of range" on failure.
std::optional<std::int64_t> parseIntegerLiteral(std::string_view text, std::string* reason = nullptr);

// Text read as an integer setting: a trailing point followed only by zeros is dropped ("5.00"),
// then the text must be an integer literal as above; anything else gives 0.
std::int64_t textToInteger(std::string_view text);

// Text read as a float setting: a decimal literal with an optional exponent, or inf / infinity
// (optionally signed) / nan in any letter case; 0 when it does not parse or is out of range.
double textToFloat(std::string_view text);

// ---- Command line ----

struct CommandLine {
  enum class Outcome { Run, Help, Error };
  Outcome outcome = Outcome::Run;
  std::optional<std::int64_t> maxCount;  // set when the option was given (the last one counts)
  bool preview = false;                  // --preview, --preview=true; --preview=false turns it off
  bool noWait = false;                   // --no-wait: unattended, no prompt, the exit code says the outcome
  std::optional<std::string> every;      // --every 30m: rounds; judged like config.txt's "every"
  bool notifyTest = false;               // --notify-test, in the same forms
  std::string error;                     // Outcome::Error: the error text, without a line end
};

// Parses the arguments; args[0] is the program name and is skipped.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage text for the program as invoked, ending in a line feed.
std::string usageText(std::string_view programName);

// The notice printed on standard output after the usage when help is asked for.
inline constexpr std::string_view kHelpNotice = "flag: help requested";

// ---- config.txt ----

// Every key of config.txt, spelled as the README lists them; parseConfigText reads these and no other.
inline constexpr std::array<std::string_view, 14> kConfigKeys = {
    "interval", "ratio",       "maxCount", "desc",     "minPrice",        "preview", "maxDrop",
    "every",    "onlyChanged", "notify",   "notifyOn", "keepReportsDays", "proxy",   "delistGone"};

// The names tried, in order; the first one that exists as a file (not a folder) is read as YAML.
const std::vector<std::string>& configFileNames();

// The not-found error text for the absolute working directory `dir`.
std::string configNotFoundText(std::string_view dir);

// config.txt as the YAML reader takes it. UTF-8, with a byte-order mark or without, is taken as it
// is, and so is what the reader decodes itself as UTF-16 or UTF-32 (their byte-order marks, or a zero
// byte among the first two). Any other file is GBK (code page 936: Notepad's "ANSI" on a Chinese
// Windows) when every byte of it belongs to a GBK character, and is turned into UTF-8.
struct ConfigText {
  std::string yaml;
  bool fromGbk = false;  // the file was GBK
};
// nullopt when the file is neither UTF-8 nor GBK, or starts with UTF-8's byte-order mark and is not
// UTF-8 after it.
std::optional<ConfigText> decodeConfigText(std::string bytes);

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

// When the command line asks for help, prints the usage on standard error and the notice; when it is
// malformed, the error and the usage. Then returns the exit code the process ends with (2); nullopt
// for a command line that asks for a run.
std::optional<int> answerHelpOrError(const CommandLine& cl, std::string_view programName);

// The configuration stage: the command line (a run's: the driver answers help and errors before) and
// config.txt into `settings`, the echo line, the stop on a coefficient that is not a number above 0
// (and on a floor, preview, guard, rounds, onlyChanged, delistGone, notification or report-keeping value
// that cannot be used), and the lines that say a preview, a floor, a price guard, rounds, onlyChanged,
// delistGone, notifications or the removal of old reports are on. `settings` is filled before the stops, so that a stop
// already knows the notification targets; rounds (`everySeconds`) only once every setting is good: a first run whose
// config.txt cannot be used stops like a single run.
void readConfig(const CommandLine& commandLine, Settings& settings);

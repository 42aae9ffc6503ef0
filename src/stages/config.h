// The configuration stage: the command line and the file config.txt read into the settings of a run.
// readConfig() wires the command line (stages/command_line.h) and the file's language
// (stages/config_file.h) to the process.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deploy.h"
#include "run/settings.h"
#include "stages/command_line.h"
#include "stages/config_file.h"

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

// Which run a verbose console's start line names: the round of a series (0: the first run, a round
// when its config.txt asks for rounds) and when it started (0: no start line).
struct RunStart {
  std::int64_t round = 0;
  std::time_t at = 0;
};

// What the coefficient does, for a verbose console: the line with the new price of an item at 100
// yuan, and a warning when the coefficient is far from the usual (below 0.5 or above 2).
std::vector<std::string> coefficientLines(double ratio);

// The configuration stage: the command line (a run's: the driver answers help and errors before) and
// config.txt into `settings`, the echo line, the stop on a coefficient that is not a number above 0
// (and on a floor, preview, guard, rounds, onlyChanged, notification or report-keeping value that
// cannot be used), and the lines that say a preview, a floor, a price guard, rounds, onlyChanged,
// notifications or the removal of old reports are on. `settings` is filled before the stops, so that a stop already
// knows the notification targets; rounds (`everySeconds`) only once every setting is good: a first run whose config.txt
// cannot be used stops like a single run, and none shorter than `minEverySeconds`.
// With `verbose`, also the start line, the coefficient in full and what it does, the values read
// otherwise than written, the keys it does not know, and after a stop the mistakes of config.txt.
void readConfig(const CommandLine& commandLine, Settings& settings, std::int64_t minEverySeconds = kMinEverySeconds,
                const RunStart& start = {});

// The command line: the options --maxCount, --preview, --no-wait, --every, --folder and --notify-test, the usage
// text, and the answer to help or a malformed line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
  enum class Outcome { Run, Help, Error };
  Outcome outcome = Outcome::Run;
  std::optional<std::int64_t> maxCount;  // set when the option was given (the last one counts)
  bool preview = false;                  // --preview, --preview=true; --preview=false turns it off
  bool noWait = false;                   // --no-wait: unattended, no prompt, the exit code says the outcome
  std::optional<std::string> every;      // --every 30m: rounds; judged like config.txt's "every"
  std::optional<std::string> folder;     // --folder DIR: the program folder, relative to the working one
  bool notifyTest = false;               // --notify-test, in the same forms
  std::string error;                     // Outcome::Error: the error text, without a line end
};

// Parses the arguments; args[0] is the program name and is skipped.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage text for the program as invoked, ending in a line feed.
std::string usageText(std::string_view programName);

// The notice printed on standard output after the usage when help is asked for.
inline constexpr std::string_view kHelpNotice = "flag: help requested";

// When the command line asks for help, prints the usage on standard error and the notice; when it is
// malformed, the error and the usage. Then returns the exit code the process ends with (2); nullopt
// for a command line that asks for a run.
std::optional<int> answerHelpOrError(const CommandLine& cl, std::string_view programName);

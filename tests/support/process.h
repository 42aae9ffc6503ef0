// Running the real binary as a user does: from a scratch folder of its own, standard input on a
// pseudo-terminal, standard output and standard error captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A folder of its own for one test, outside the temporary directory, removed at the end unless the
// test failed (then its path is printed and it stays).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  // A folder with exactly this name (any characters), inside a scratch folder of its own.
  ScratchDir(const std::string& name, const std::string& folderName);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A TMPDIR for the child, beside the folder (not inside it).
  const std::filesystem::path& tmpDir() const { return tmp_; }

  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;  // empty when missing
  bool exists(const std::string& name) const;
  // Copies an executable into the folder under `name` (default: its own file name) and returns its path.
  std::filesystem::path copyBinary(const std::string& from, const std::string& name = "") const;

 private:
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  std::filesystem::path outer_;  // the scratch folder around a folder with a chosen name
};

// What a test may do to a running program from RunOptions::watch.
class Child {
 public:
  Child(int pid, int input, bool terminal) : pid_(pid), input_(input), terminal_(terminal) {}
  int pid() const { return pid_; }
  // Types text on standard input (the terminal, or a pipe with RunOptions::stdinIsPipe).
  void type(const std::string& text) const;
  // Presses Enter: a line feed, or on the terminal of a program under Wine a carriage return.
  void pressEnter() const;
  // Closes standard input (a pipe): the end of input.
  void endInput();
  // Sends a signal to the program (under a launcher: to the launcher's process).
  void signal(int sig) const;

 private:
  int pid_;
  int input_;
  bool terminal_;
};

struct RunOptions {
  std::vector<std::string> args;           // after argv[0]
  std::string argv0;                       // defaults to "./" + the file name (no effect under a launcher)
  std::filesystem::path cwd;               // defaults to the binary's folder
  std::map<std::string, std::string> env;  // added to (or replacing) the inherited environment
  std::vector<std::string> unsetEnv;       // removed from the inherited environment
  bool stdinIsTerminal = true;             // false: standard input is /dev/null (or a pipe, below)
  bool stdinIsPipe = false;                // with stdinIsTerminal false: a pipe the test writes to
  // Called each time more output arrived (standard output so far); it may type, end the input or
  // signal the program. Returns true once it needs no more calls.
  std::function<bool(const std::string& out, Child& child)> watch;
  bool answerPrompt = true;               // press Enter when the stop-and-wait prompt shows
  bool closeTerminalOnPrompt = false;     // instead of Enter, close the terminal
  std::chrono::seconds safetyLimit{300};  // the child is killed past this (never a pass condition)
  std::size_t addressSpaceLimit = 0;      // bytes of address space the child may map; 0: no limit
  // Kills the child with SIGKILL once its standard output holds `killAfter`, `killDelay` later (the
  // output is watched as it arrives). Empty: never.
  std::string killAfter;
  std::chrono::microseconds killDelay{0};
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;
  bool killed = false;  // hit the safety limit (not a kill that killAfter asked for)
  std::string out;
  std::string err;
  bool prompted() const;  // the stop-and-wait prompt was shown
};

// The launcher the end-to-end tests were configured with (SHOPMIRROR_E2E_LAUNCHER, such as "wine"),
// or empty text when the program is started directly.
std::string programLauncher();
inline bool underWine() { return programLauncher().find("wine") != std::string::npos; }

// How the program names a path: as it is on Linux; under Wine as Windows sees the Unix file system
// (drive Z: is "/", backslashes).
std::string pathAsProgramSees(const std::filesystem::path& p);
// The program's own name (argv[0]) when runProgram starts `exe` without an argv0: "./" and the file
// name, or under Wine its full path.
std::string invokedAs(const std::filesystem::path& exe);

// Starts the binary directly, or through the launcher the tests were configured with (Wine: the
// child gets the test run's Wine prefix, and the binary's full path as its command).
RunResult runProgram(const std::filesystem::path& binary, const RunOptions& opts = {});

// The program log as lines.
std::vector<std::string> readLines(const std::filesystem::path& file);

// Output lines (split on "\n").
std::vector<std::string> splitLines(const std::string& text);

extern const char* const kPrompt;

}  // namespace testsupport

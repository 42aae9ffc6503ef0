#include "driver/init.h"

#include "core/console.h"
#include "core/log.h"
#include "core/program_folder.h"
#include "os/platform.h"
#include "run/outcome.h"
#include "run/stop.h"

namespace {

// A start-up step that failed: the reason on standard error (the one inherited from the parent, or the
// current one, which may already be crash.log).
int fatalStartUp(const std::string& text, bool inherited) {
  std::string report = text + "\n";
  if (inherited)
    platform::writeInheritedStderr(report);
  else
    platform::writeCurrentStderr(report);
  return kExitFailure;
}

}  // namespace

std::optional<int> startUp(const std::string& argv0, bool unattended) {
  const tl::expected<std::string, std::string> exeDir = getCurrentAbPathByExecutable();
  if (!exeDir) return fatalStartUp(exeDir.error(), true);
  // A release build records no source folder: below the temporary folder it is most likely a
  // double-click inside the zip, which Explorer runs from a temporary copy with none of the
  // seller's files beside it, and which is gone when the window closes.
  if (getCurrentAbPathByCaller().empty() && inTempDir(*exeDir)) {
    say(kExtractFirst);
    if (unattended) return kExitFailure;
    stopRun(Outcome::BadConfig, shownLine(kExtractFirst));
  }
  // When the folder cannot be entered the run goes on in the start-up folder.
  platform::changeDir(getCurrentAbPath());

  // The log is named after the program's file name alone: started as sub/prog from the folder
  // above, it is still prog.log in the program folder.
  const std::string logName = platform::baseName(argv0) + ".log";
  const auto log = platform::openAppend(logName);
  if (!log) return fatalStartUp(log.error(), true);
  logger().open(*log, logName);

  const auto crash = platform::openAppend("crash.log");
  if (!crash) {
    sayRaw("Error creating file: " + crash.error() + "\n");
    return kExitNoCrashLog;
  }
  if (const auto redirected = platform::redirectStderr(*crash); !redirected) {
    sayRaw("Error redirecting stderr: " + redirected.error() + "\n");
    return kExitNoCrashLog;
  }
  auto undo = platform::getEnv("UNDO_PANICLOG");
  if (undo && !undo->empty()) platform::undoStderrRedirect();

  // Unattended (a scheduled task, a pipe or NUL as standard input) no console is needed: console
  // writes then go nowhere, and the log, the report and the exit code are the run's record.
  if (const auto mode = platform::setConsoleInputMode(); !mode && !unattended) return fatalStartUp(mode.error(), false);
  return std::nullopt;
}

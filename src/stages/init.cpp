#include "stages/init.h"

#include <csignal>
#include <exception>

#include "core/console.h"
#include "core/log.h"
#include "os/platform.h"
#include "stages/stop.h"

namespace {

[[noreturn]] void fatalStartUp(const std::string& text, bool inherited) {
  std::string report = text + "\n";
  if (inherited)
    platform::writeInheritedStderr(report);
  else
    platform::writeCurrentStderr(report);
  platform::exitProcess(kExitFailure);
}

[[noreturn]] void onTerminate() {
  std::string what = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  } else {
    what = "terminate called without an active exception";
  }
  platform::writeCurrentStderr("panic: " + what + "\n");
  platform::exitProcess(kExitFailure);
}

extern "C" void onFatalSignal(int sig) {
  // Only async-signal-safe work here: a fixed text and the exit.
  const char* name = "fatal signal";
  switch (sig) {
    case SIGSEGV: name = "fatal error: segmentation violation\n"; break;
    case SIGABRT: name = "fatal error: abort\n"; break;
    case SIGFPE: name = "fatal error: floating-point exception\n"; break;
    case SIGILL: name = "fatal error: illegal instruction\n"; break;
    default: name = "fatal error: signal\n"; break;
  }
  platform::writeCurrentStderr(name);
  platform::exitProcess(kExitFailure);
}

}  // namespace

std::optional<std::string> getCurrentAbPathByExecutable(std::string* err) {
  const auto exe = platform::executablePath();
  if (!exe) {
    *err = exe.error();
    return std::nullopt;
  }
  return platform::resolvePath(platform::dirName(*exe));
}

std::string getCurrentAbPathByCaller() {
#ifdef SHOPMIRROR_SOURCE_DIR
  return SHOPMIRROR_SOURCE_DIR;
#else
  return {};
#endif
}

bool inTempDir(const std::string& exeDir) {
  const std::string tmp = platform::resolvePath(platform::tempDir());
  return !tmp.empty() && platform::isWithin(exeDir, tmp);
}

std::string getCurrentAbPath() {
  std::string err;
  std::string dir = getCurrentAbPathByExecutable(&err).value_or(std::string());
  // A development build run from below the temporary directory was most likely started by a build
  // tool from a scratch copy: its files live with the sources.
  if (inTempDir(dir)) return getCurrentAbPathByCaller();
  return dir;
}

void installFaultReporters() {
  std::set_terminate(onTerminate);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer builds keep their own handlers, which give better reports.
  std::signal(SIGSEGV, onFatalSignal);
  std::signal(SIGABRT, onFatalSignal);
  std::signal(SIGFPE, onFatalSignal);
  std::signal(SIGILL, onFatalSignal);
#endif
}

void startUp(const std::string& argv0, bool unattended) {
  std::string err;
  const std::optional<std::string> exeDir = getCurrentAbPathByExecutable(&err);
  if (!exeDir) fatalStartUp(err, true);
  // A release build records no source folder: below the temporary folder it is most likely a
  // double-click inside the zip, which Explorer runs from a temporary copy with none of the
  // seller's files beside it, and which is gone when the window closes.
  if (getCurrentAbPathByCaller().empty() && inTempDir(*exeDir)) {
    say(kExtractFirst);
    if (unattended) platform::exitProcess(kExitFailure);
    waitExit(Outcome::BadConfig);
  }
  // When the folder cannot be entered the run goes on in the start-up folder.
  platform::changeDir(getCurrentAbPath());

  // The log is named after the program's file name alone: started as sub/prog from the folder
  // above, it is still prog.log in the program folder.
  const auto log = platform::openAppend(platform::baseName(argv0) + ".log");
  if (!log) fatalStartUp(log.error(), true);
  logger().open(*log);

  const auto crash = platform::openAppend("crash.log");
  if (!crash) {
    sayRaw("Error creating file: " + crash.error() + "\n");
    platform::exitProcess(kExitNoCrashLog);
  }
  if (const auto redirected = platform::redirectStderr(*crash); !redirected) {
    sayRaw("Error redirecting stderr: " + redirected.error() + "\n");
    platform::exitProcess(kExitNoCrashLog);
  }
  auto undo = platform::getEnv("UNDO_PANICLOG");
  if (undo && !undo->empty()) platform::undoStderrRedirect();

  // Unattended (a scheduled task, a pipe or NUL as standard input) no console is needed: console
  // writes then go nowhere, and the log, the report and the exit code are the run's record.
  if (const auto mode = platform::setConsoleInputMode(); !mode && !unattended) fatalStartUp(mode.error(), false);
}

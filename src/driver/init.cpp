#include "driver/init.h"

#include <fmt/format.h>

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

// The names the logs were opened by, in the program folder.
std::string logName;
constexpr const char* kCrashLog = "crash.log";

// Enters the folder --folder named: the reason it cannot be the program folder otherwise, in words.
tl::expected<void, std::string> enterGivenFolder(const std::string& folder) {
  const tl::expected<void, platform::Failure> usable = platform::checkWritableFolder(folder);
  if (!usable && usable.error().status == platform::Status::NotFound)
    return tl::unexpected(fmt::format("找不到 --folder 指定的文件夹 {}，程序没有运行", folder));
  if (!usable && usable.error().text.empty())
    return tl::unexpected(fmt::format("--folder 指定的 {} 不是文件夹，程序没有运行", folder));
  if (!usable)
    return tl::unexpected(
        fmt::format("--folder 指定的文件夹 {} 无法写入（{}），程序没有运行", folder, usable.error().text));
  const std::string resolved = platform::resolvePath(folder);
  if (resolved.empty() || !platform::changeDir(resolved))
    return tl::unexpected(
        fmt::format("无法进入 --folder 指定的文件夹 {}（{}），程序没有运行", folder, platform::lastErrorText()));
  useGivenFolder(resolved);
  return {};
}

// A folder --folder named that cannot be used: the line on standard error, and in the folder's
// crash.log too when one can be opened there.
int givenFolderRefused(const std::string& folder, const std::string& line) {
  platform::writeInheritedStderr(line + "\n");
  if (const auto crash = platform::openAppend(folder + "/" + kCrashLog)) {
    (void)platform::writeAll(*crash, line + "\n");
    platform::closeFile(*crash);
  }
  return kExitFailure;
}

// Moves the log `name` aside to "<name>.1" when it was larger than `maxBytes` (`size`, as the run
// found it), and opens a new one in its place: the new one's handle, or nullopt when it stays (not
// larger, or it could not be moved: that is said and logged).
std::optional<platform::FileHandle> moveAsideWhenLarger(const std::string& name, std::uint64_t size,
                                                        std::uint64_t maxBytes) {
  if (size <= maxBytes) return std::nullopt;
  const std::string aside = name + ".1";
  tl::expected<platform::FileHandle, std::string> fresh =
      platform::renameReplacing(name, aside).and_then([&name] { return platform::openAppend(name); });
  if (!fresh) {
    sayf("日志 {} 超过了 logMaxMiB，但没能改名为 {} 重新开始（{}），继续写在原来的文件里", name, aside, fresh.error());
    logger().error().str("file", name).str("error", fresh.error()).msg("log not moved aside");
    return std::nullopt;
  }
  return *fresh;
}

std::uint64_t sizeOrZero(const std::string& name) { return platform::fileSize(name).value_or(0); }

}  // namespace

LogSizes logSizes() {
  if (logName.empty()) return {};
  return LogSizes{sizeOrZero(logName), sizeOrZero(kCrashLog)};
}

void boundLogs(std::int64_t maxMiB, const LogSizes& atRunStart) {
  if (maxMiB <= 0 || logName.empty()) return;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::uint64_t most = static_cast<std::uint64_t>(maxMiB);
  const std::uint64_t maxBytes = most > UINT64_MAX / kMiB ? UINT64_MAX : most * kMiB;
  if (const auto log = moveAsideWhenLarger(logName, atRunStart.log, maxBytes)) {
    logger().reopen(*log);
    logger().info().str("file", logName + ".1").i64("logMaxMiB", maxMiB).msg("log moved aside");
  }
  if (const auto crash = moveAsideWhenLarger(kCrashLog, atRunStart.crash, maxBytes)) {
    // Standard error (when it is crash.log) goes on in the new file; the handle itself is not needed.
    if (const auto retargeted = platform::retargetStderr(*crash); !retargeted) {
      sayf("crash.log 已改名为 crash.log.1，但崩溃报告没能改写到新的 crash.log（{}）", retargeted.error());
      logger().error().str("file", kCrashLog).str("error", retargeted.error()).msg("log not moved aside");
    } else {
      logger().info().str("file", std::string(kCrashLog) + ".1").i64("logMaxMiB", maxMiB).msg("log moved aside");
    }
    platform::closeFile(*crash);
  }
}

std::optional<int> startUp(const std::string& argv0, bool unattended, const std::optional<std::string>& folder) {
  if (folder) {
    // The account folder given on the command line is the program folder, wherever the executable is.
    if (const auto entered = enterGivenFolder(*folder); !entered) return givenFolderRefused(*folder, entered.error());
  } else {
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
  }

  // The log is named after the program's file name alone: started as sub/prog from the folder
  // above, it is still prog.log in the program folder.
  logName = platform::baseName(argv0) + ".log";
  const auto log = platform::openAppend(logName);
  if (!log) return fatalStartUp(log.error(), true);
  logger().open(*log, logName);

  const auto crash = platform::openAppend(kCrashLog);
  if (!crash) {
    sayRaw("Error creating file: " + crash.error() + "\n");
    return kExitNoCrashLog;
  }
  const tl::expected<void, std::string> redirected = platform::redirectStderr(*crash);
  // Standard error holds a duplicate: a handle kept here would hold the file once it is moved aside
  // (logMaxMiB), and on Windows a later round could not replace crash.log.1 while it is open.
  platform::closeFile(*crash);
  if (!redirected) {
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

// Start-up: the program directory, the program log, crash.log and the standard-error redirection,
// the console input mode. The program directory itself is found by core/program_folder.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Said when a build without a recorded source folder is started from below the temporary folder.
inline constexpr std::string_view kExtractFirst =
    "程序正在临时文件夹中运行（可能是在压缩包里直接双击了程序）。请先把整个压缩包解压到一个文件夹，"
    "再到那个文件夹里启动程序";

// Runs every start-up step in order. When one fails, returns the exit code the process ends with
// (kExitNoCrashLog or kExitFailure); nullopt when the run can go on. `argv0` names the log.
// `unattended` (--no-wait): standard input need not be a console. Started from inside the zip with
// someone in front of it, it says so and stops (RunStopped, BadConfig), so that the seller reads the
// line at the prompt. `folder` (--folder): the program folder, in place of the executable's; one that
// does not exist, is not a folder or cannot be written ends start-up (kExitFailure) with a line on
// standard error, and in that folder's crash.log when one can be opened there.
std::optional<int> startUp(const std::string& argv0, bool unattended = false,
                           const std::optional<std::string>& folder = std::nullopt);

// The sizes of the program log and crash.log now, in bytes (0 for one that cannot be examined).
struct LogSizes {
  std::uint64_t log = 0;
  std::uint64_t crash = 0;
};
LogSizes logSizes();

// logMaxMiB, at the start of a run, once config.txt has been read: the program log and crash.log,
// when they were larger than `maxMiB` MiB as the run began (`atRunStart`), are renamed to "<name>.1"
// (replacing an older one) and begun afresh; standard error goes on in the new crash.log. Nothing for
// 0. A log that cannot be moved aside is said and logged, and stays in use.
void boundLogs(std::int64_t maxMiB, const LogSizes& atRunStart);

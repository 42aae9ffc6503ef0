// The small operating-system layer. Nothing else in the program includes an OS header.
// platform_posix.cpp implements it on Linux/macOS, platform_windows.cpp on Windows.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// A call that can fail returns its value or, in the error, the reason in words (ready for a console
// line or a log event). Where a caller branches on why, the error is a Failure: the kind, and the
// reason.
enum class Status { NotFound, AlreadyExists, OtherError };
struct Failure {
  Status status = Status::OtherError;
  std::string text;
};

// The program's arguments as UTF-8, argv[0] first. On POSIX they are argv as given. On Windows the
// narrow argv has lost every character outside the ANSI code page, so the wide command line
// (GetCommandLineW) is split as CommandLineToArgvW splits it and each argument is turned into UTF-8
// once; argv is the fallback only when that fails.
#ifdef _WIN32
std::vector<std::string> commandLineArguments(int argc, char** argv);
#else
inline std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
#endif

#ifdef _WIN32
// The splitting and conversion behind commandLineArguments, for any wide command line (Windows only;
// exposed for its unit test). An argument that is not valid UTF-16 gets U+FFFD in place of the bad units.
std::vector<std::string> splitCommandLine(const wchar_t* commandLine);
#endif

// Full path of the running executable as the system reports it.
tl::expected<std::string, std::string> executablePath();

// The system's temporary directory (TMPDIR or /tmp; GetTempPathW on Windows), unresolved.
std::string tempDir();

// Follows every symbolic link / junction and returns the path with the names as stored on disk;
// empty text when the path cannot be resolved.
std::string resolvePath(const std::string& path);

// Directory part of a path ("/a/b/c" -> "/a/b"); "." when there is none.
std::string dirName(const std::string& path);
// The last component of a path ("sub/prog" -> "prog", on Windows also "sub\\prog.exe" -> "prog.exe").
std::string baseName(const std::string& path);
// A path in the program folder as the seller's console shows it: on Windows with backslashes.
std::string shownPath(std::string path);
// True when `path` is `folder` or lies below it, comparing whole components ("/tmp" is not inside
// "/var/tmp", nor "/tmp2" inside "/tmp"); on Windows without regard to case and with either slash.
bool isWithin(const std::string& path, const std::string& folder);

// Working directory.
bool changeDir(const std::string& path);
std::string currentDir();

// Files. A handle is an opaque integer (a file descriptor, or a HANDLE value on Windows).
using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens a file write-only, created when missing (permissions 0666 before the umask), in append mode.
tl::expected<FileHandle, std::string> openAppend(const std::string& path);
// Closes a handle from openAppend.
void closeFile(FileHandle f);
// Writes all of `data` with one write call where the system allows it.
tl::expected<void, std::string> writeAll(FileHandle f, std::string_view data);

// Standard error. `redirectStderr` saves the current standard error, duplicates `target` as an
// inheritable handle and makes it the process's standard error. The error is
// "Failed to redirect stderr to file: ..." or "Failed to duplicate file: ...".
tl::expected<void, std::string> redirectStderr(FileHandle target);
// Puts the saved standard error back and closes the duplicate; the outcome is not reported.
void undoStderrRedirect();
// Writes to the standard-error handle current at this moment (crash.log after the redirection).
void writeCurrentStderr(std::string_view text);
// Writes to the standard error the process inherited at start (normally the console).
void writeInheritedStderr(std::string_view text);

// Console input mode of standard input: clears quick-edit (0x0040), sets extended flags (0x0080).
// Fails when standard input is not a console (a terminal on POSIX). The mode it found is kept:
// restoreConsoleInputMode() and exitProcess() put it back, so that the seller's console is as it was.
tl::expected<void, std::string> setConsoleInputMode();
void restoreConsoleInputMode();

// Writes UTF-8 text to standard output: as Unicode characters to a console, as UTF-8 bytes otherwise.
void writeStdout(std::string_view utf8);

// Reads one line from standard input; returns when a line feed arrives, at end of input or on error.
std::string readStdinLine();

// Ends the process at once with `code`; nothing is flushed (the console input mode is restored).
[[noreturn]] void exitProcess(int code);

// This process's id.
long processId();

// Takes an exclusive lock on the file `path` (made when missing) for the life of the process, and
// writes this process's id into it: the system drops the lock when the process ends, however it
// ends. AlreadyExists when another process holds it (the failure's text is then what that process
// wrote, its id, or empty text), OtherError when the file cannot be opened or locked (the text says
// why). Only a regular file is locked: a symbolic link (a reparse point on Windows) in its place is
// refused, never followed, and so is a folder or anything else that is not a file. Keeps to the
// folders of a relative path.
tl::expected<void, Failure> lockFile(const std::string& path);

// How many processes share this program's console window (GetConsoleProcessList on Windows): 1 when
// the window is the program's own, as a double-click gives it; more from cmd or PowerShell; 0 without
// a console, and always 0 elsewhere.
std::uint32_t consoleProcessCount();

// Whether the Windows shell started this program: its parent process is explorer.exe (a double-click
// or a shortcut in Explorer), not cmd, PowerShell or the task scheduler. False when the parent is
// gone or cannot be told, and always false elsewhere.
bool startedByShell();

// While on, asks the system not to sleep (Windows; nothing elsewhere).
void keepSystemAwake(bool on);

// Calls `handler` once, on a thread of its own, when the run is interrupted: Ctrl+C, Ctrl+Break or a
// closed console window (Windows), SIGINT, SIGTERM or SIGHUP (POSIX). `what` names the cause. The
// handler ends the process itself, within the few seconds Windows allows a closed window. Also keeps
// a closed pipe on standard output from ending the process (POSIX). Call it before any other thread
// starts.
void onInterrupt(void (*handler)(std::string_view what, int exitCode));

// Environment: nullopt when the variable is not set.
std::optional<std::string> getEnv(const char* name);

// File system.
//
// The folders of the program's own. The program names its files relative to its folder, the
// working directory ("state/prices.json"). Where a call below says it keeps to the folders of a
// relative path, it opens them one by one from the working directory and refuses any that is a link
// (a symbolic link; on Windows also a junction or another reparse point that leads elsewhere, as the
// handle's tag or the name's attributes tell), never following it: the failure is OtherError, and
// its text names that folder and says that it is a link, in Chinese, ready for the console. POSIX
// opens each part relative to the one before it and then uses the file relative to the last one, so
// that nothing swapped in meanwhile is followed either; Windows holds each part open without letting
// it be renamed or removed until the call ends. A missing part counts as a missing name. An absolute
// path's folders are taken as the system finds them.
bool pathExists(const std::string& path);     // the system can report on the name (any kind)
bool isRegularFile(const std::string& path);  // exists and is not a directory
// The whole file; NotFound (no such file) or OtherError.
tl::expected<std::string, Failure> readFile(const std::string& path);
// The whole file, read only when it is a regular file of at most `maxBytes` bytes; NotFound (no such
// name), or OtherError for a symbolic link (a reparse point on Windows) in its place, which is never
// followed, for a folder, a pipe or a device, for a larger file (refused from its size, without
// reading it), and when it cannot be opened or read. Keeps to the folders of a relative path.
tl::expected<std::string, Failure> readRegularFile(const std::string& path, std::uint64_t maxBytes);
// Names in a directory (files and folders, without "." and ".."), in ascending byte order; none when
// it cannot be listed. Keeps to the folders of a relative path, the listed one included.
std::vector<std::string> listDir(const std::string& path);
// What the name `path` itself is, never what a link there points to: a regular file, a folder, or
// anything else (a symbolic link, a junction or other reparse point, a device, a name that cannot be
// examined: Other, also when a folder of a relative path is a link).
enum class EntryKind { Missing, File, Folder, Other };
EntryKind entryKind(const std::string& path);
// Removes the name `path` (meant for a regular file; a link there would be removed itself, never what
// it points to). The error says why not. Keeps to the folders of a relative path.
tl::expected<void, std::string> removeFile(const std::string& path);
// Removes the folder `path` when it is empty, and nothing otherwise. The error says why not. Keeps to
// the folders of a relative path.
tl::expected<void, std::string> removeEmptyFolder(const std::string& path);

// Creates the folder `path` (its parent must exist); succeeds when it is a folder afterwards, also
// when it was one already. The error says why not (a file of that name in its place, say). Keeps to
// the folders of a relative path, and refuses a link of its name as it refuses one of them.
tl::expected<void, std::string> makeDir(const std::string& path);
// Creates a new file, write-only, that did not exist before: an existing file is never opened or
// replaced, and a symbolic link (a reparse point on Windows) of that name is never followed, even
// one that leads nowhere. AlreadyExists (a file, folder or link of that name is in the way) or
// OtherError. Keeps to the folders of a relative path.
tl::expected<FileHandle, Failure> createNewFile(const std::string& path);
// Puts what was written to `f` on the disk before returning.
tl::expected<void, std::string> syncFile(FileHandle f);
// Cuts the file back to its first `size` bytes (what lay beyond is gone); later writes of an
// append-mode handle go on from there.
tl::expected<void, std::string> truncateFile(FileHandle f, std::uint64_t size);
// Replaces the file `path` with `data` in one step: the data goes to `path` + ".tmp" first and is put
// on the disk, then that file is renamed over `path`. A crash or a kill at any moment leaves at `path`
// the old file or the new one, never a mix. The temporary file is always a new one, made exclusively:
// a regular ".tmp" file a killed run left behind is removed first, but anything else of that name (a
// symbolic link or reparse point, which is never followed, a folder) is left alone and the call fails.
// Keeps to the folders of a relative path: the temporary file is made and renamed in the same one.
tl::expected<void, std::string> replaceFile(const std::string& path, std::string_view data);
// Renames `from` to `to` when nothing has that name yet; an existing `to` is never replaced.
// NotFound (no `from`), AlreadyExists (something has the name `to`; nothing moved) or OtherError.
// Keeps to the folders of both relative paths.
tl::expected<void, Failure> renameNew(const std::string& from, const std::string& to);

// The size in bytes of the regular file `path`. NotFound when there is no such name, OtherError for a
// symbolic link (a reparse point on Windows) in its place, which is never followed, for anything
// that is not a regular file, and when it cannot be examined. Keeps to the folders of a relative path.
tl::expected<std::uint64_t, Failure> fileSize(const std::string& path);
// Renames the file `from` to `to` in the same folder, replacing whatever file or link has the name
// `to` (a link there is replaced itself, never what it points to; a folder there is not replaced).
// A file held open by this process may be renamed: its handle goes on writing to it under its new
// name. The error says why not. Keeps to the folders of the relative path.
tl::expected<void, std::string> renameReplacing(const std::string& from, const std::string& to);

// Whether the folder `path` (absolute, or relative to the working directory, taken as the system
// finds it) is one this process may create files in. NotFound when there is no such name (or a part
// of it is missing), OtherError when it is not a folder (the text is then empty) or cannot be written
// (the text says why).
tl::expected<void, Failure> checkWritableFolder(const std::string& path);

// Points the standard error that redirectStderr made at `target` in place of the file it was sent to
// (a new crash.log after the old one was moved aside); the duplicate of the old one is closed. Does
// nothing when standard error is not redirected. The error says why it could not.
tl::expected<void, std::string> retargetStderr(FileHandle target);

// Local broken-down time of `t` and the local offset from UTC in seconds.
void localTime(std::time_t t, std::tm& out, long& utcOffsetSeconds);

// Text of the last system error (errno / GetLastError).
std::string lastErrorText();

// Converts text in a character set (a lower-case label such as "gb18030", "big5", "shift_jis",
// "euc-kr", "windows-1252") to UTF-8 in `out`; a byte sequence that does not decode becomes U+FFFD,
// a truncated sequence at the end included. Never reads outside `in`. False, with `out` untouched,
// when the set is not known here, or (Windows) when the text is too long for the system's conversion.
bool convertToUtf8(std::string_view charset, std::string_view in, std::string& out);

// GBK text (code page 936, what Notepad on a Chinese Windows saves as "ANSI") in UTF-8; nullopt
// unless every byte belongs to a GBK character: a byte that starts none, a lead byte without its
// trail byte (at the end too) and the code page's user-defined characters, which no typed text
// holds, make the text not GBK. Never reads outside `in`.
std::optional<std::string> gbkToUtf8(std::string_view in);

}  // namespace platform

// The OS layer on Windows.
#include "os/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <utility>

namespace platform {
namespace {

// The standard error the process inherited, saved by redirectStderr.
HANDLE savedStderr = nullptr;
// The duplicate of crash.log that is standard error while redirected.
HANDLE redirectedStderr = nullptr;

// The system's conversions count in int. The longest text converted here is a third of that, so
// that no result can overflow it either (a UTF-16 unit becomes at most 3 UTF-8 bytes); anything
// longer is refused rather than cut. (Replies are capped far below this.)
constexpr std::size_t kMaxConvert = static_cast<std::size_t>(INT_MAX) / 3;

// UTF-8 -> UTF-16; invalid UTF-8 becomes U+FFFD. Empty when the text is too long to convert.
std::wstring widen(std::string_view s) {
  if (s.empty() || s.size() > kMaxConvert) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  w.resize(static_cast<std::size_t>(std::max(n, 0)));
  return w;
}

// UTF-16 -> UTF-8; a lone surrogate becomes U+FFFD. Empty when the text is too long to convert.
std::string narrow(std::wstring_view w) {
  if (w.empty() || w.size() > kMaxConvert) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(std::max(n, 0)));
  return s;
}

// One WriteFile call takes a DWORD count: larger data goes in pieces of at most 1 GiB.
DWORD chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30)); }

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) {
    text = narrow(std::wstring_view(buf, n));
    LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  } else {
    text = "error " + std::to_string(code);
  }
  return text;
}

tl::unexpected<Failure> failure(Status status, std::string text) {
  return tl::make_unexpected(Failure{status, std::move(text)});
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void writeHandle(HANDLE h, std::string_view text) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  if (isConsole(h)) {
    // The console may take fewer characters than asked (a large write, a busy console): go on from
    // where it stopped, and give up on a failed or empty write rather than spin.
    const std::wstring w = widen(text);
    std::wstring_view rest = w;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD ask = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16 * 1024));
      if (ask < rest.size() && rest[ask - 1] >= 0xD800 && rest[ask - 1] <= 0xDBFF) --ask;  // keep a pair whole
      if (!WriteConsoleW(h, rest.data(), ask, &written, nullptr) || written == 0) return;
      rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), chunk(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// Strips the \\?\ prefix that GetFinalPathNameByHandleW puts before drive paths.
std::wstring stripLongPrefix(std::wstring p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

// Whether an open handle is a regular file on a disk: not a reparse point opened as itself (a
// symbolic link or junction, with FILE_FLAG_OPEN_REPARSE_POINT), not a folder, pipe or device. Empty
// text when it is; otherwise why not. `info` gets what the system says of the file.
std::string notRegular(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  if (GetFileType(h) != FILE_TYPE_DISK) return "not a regular file";
  if (!GetFileInformationByHandle(h, info)) return errorText(GetLastError());
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return "a symbolic link or junction is in its place (not followed)";
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder is in its place";
  return {};
}

// The reason a folder of a path is not used.
std::string linkedFolder(std::string_view folder) {
  return "文件夹 " + std::string(folder) + " 是一个链接（快捷方式），为安全起见不会跟随";
}

// Whether a reparse point with `tag` leads elsewhere: a symbolic link, a junction or a mount point
// (the tags of a name surrogate), or one whose tag is unknown (0, as Wine reports a Unix link). A
// synchronised cloud folder's own reparse point is no link.
bool leadsElsewhere(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

// Whether the name `path` is a link, as the system reports the name itself.
bool nameIsLink(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && leadsElsewhere(found.dwReserved0);
}

// The folders of a relative path, each held open while the call that uses the path goes on.
class HeldFolders {
 public:
  HeldFolders() = default;
  HeldFolders(HeldFolders&& other) noexcept : handles_(std::move(other.handles_)) { other.handles_.clear(); }
  HeldFolders& operator=(HeldFolders&&) = delete;
  HeldFolders(const HeldFolders&) = delete;
  ~HeldFolders() {
    for (HANDLE h : handles_) CloseHandle(h);
  }
  void add(HANDLE h) { handles_.push_back(h); }

 private:
  std::vector<HANDLE> handles_;
};

bool isAbsolute(std::string_view path) {
  return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() >= 2 && path[1] == ':');
}

// Holds the folders of a relative path (the program's, below its folder, the working directory): the
// parts before the last one, and with `itself` the last one too. Each part is opened as itself, never
// through a reparse point (FILE_FLAG_OPEN_REPARSE_POINT), and refused when it is a link, by the
// handle's tag and by what the system says of its name (Wine marks a Unix link only there). It stays
// open without FILE_SHARE_DELETE, so that while the call goes on no part can be renamed or removed,
// and so none replaced by a link: the path names the folders that were looked at. An absolute path
// is taken as the system finds it. NotFound when a part is missing or is not a folder.
tl::expected<HeldFolders, Failure> holdFolders(std::string_view path, bool itself) {
  HeldFolders held;
  if (isAbsolute(path)) return held;
  std::size_t last = path.size();
  while (last > 0 && (path[last - 1] == '\\' || path[last - 1] == '/')) --last;
  const std::size_t upTo = itself ? last : path.find_last_of("\\/", last == 0 ? 0 : last - 1);
  if (upTo == std::string_view::npos) return held;
  for (std::size_t i = 0; i < upTo;) {
    const std::size_t end = std::min(path.find_first_of("\\/", i), upTo);
    if (end > i) {
      const std::string_view folder = path.substr(0, end);
      const std::wstring wide = widen(folder);
      HANDLE h =
          CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (nameIsLink(wide)) return failure(Status::OtherError, linkedFolder(folder));
        return failure(
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Status::NotFound : Status::OtherError,
            "open " + std::string(folder) + ": " + errorText(code));
      }
      held.add(h);
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return failure(Status::OtherError, "open " + std::string(folder) + ": " + errorText(GetLastError()));
      if (((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && leadsElsewhere(tag.ReparseTag)) || nameIsLink(wide))
        return failure(Status::OtherError, linkedFolder(folder));
      if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return failure(Status::NotFound, "open " + std::string(folder) + ": not a folder");
    }
    i = end + 1;
  }
  return held;
}

// Opens a file of the program's own without following a reparse point in its place, and keeps it
// open only when it is a regular file. The failure is NotFound when there is no such name (or path),
// OtherError otherwise; its text says why, without the path. A folder cannot be opened this way at
// all (no FILE_FLAG_BACKUP_SEMANTICS).
tl::expected<HANDLE, Failure> openRegular(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE h = CreateFileW(widen(path).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const DWORD a = GetFileAttributesW(widen(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      return failure(Status::OtherError, "a folder is in its place");
    return failure(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Status::NotFound : Status::OtherError,
                   errorText(code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (std::string why = notRegular(h, &info); !why.empty()) {
    CloseHandle(h);
    return failure(Status::OtherError, std::move(why));
  }
  return h;
}

// Reads `h` to its end; more than `maxBytes` bytes fail (a file that grew while read).
tl::expected<std::string, Failure> readToEnd(HANDLE h, const std::string& path, std::uint64_t maxBytes,
                                             std::size_t sizeHint) {
  std::string out;
  out.reserve(sizeHint);
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr))
      return failure(Status::OtherError, "read " + path + ": " + errorText(GetLastError()));
    if (got == 0) return out;
    if (got > maxBytes - std::min<std::uint64_t>(maxBytes, out.size()))
      return failure(Status::OtherError, "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
    out.append(buf, got);
  }
}

}  // namespace

std::vector<std::string> splitCommandLine(const wchar_t* commandLine) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(commandLine, &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> args = splitCommandLine(GetCommandLineW());
  if (args.empty()) args.assign(argv, argv + argc);
  return args;
}

tl::expected<std::string, std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return tl::make_unexpected(errorText(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string tempDir() {
  std::wstring w(MAX_PATH + 2, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(w.size()), w.data());
  if (n > w.size()) {  // too small: n is the size needed
    w.resize(n);
    n = GetTempPathW(static_cast<DWORD>(w.size()), w.data());
  }
  if (n == 0 || n > w.size()) return {};
  w.resize(n);
  if (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  return narrow(w);
}

std::string resolvePath(const std::string& path) {
  std::wstring w = widen(path);
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  if (n >= out.size()) {
    out.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= out.size()) return {};
  out.resize(n);
  return narrow(stripLongPrefix(out));
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return ".";
  if (pos == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
  if (pos == 0) return path.substr(0, 1);
  return path.substr(0, pos);
}

std::string baseName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string shownPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

namespace {
std::vector<std::wstring> components(const std::string& path) {
  const std::wstring w = widen(path);
  std::vector<std::wstring> out;
  for (std::size_t i = 0; i < w.size();) {
    const std::size_t end = std::min(w.find_first_of(L"\\/", i), w.size());
    if (end > i) out.push_back(w.substr(i, end - i));
    i = end + 1;
  }
  return out;
}
}  // namespace

bool isWithin(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  const auto p = components(path), f = components(folder);
  if (p.size() < f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (CompareStringOrdinal(p[i].data(), static_cast<int>(p[i].size()), f[i].data(), static_cast<int>(f[i].size()),
                             TRUE) != CSTR_EQUAL)
      return false;
  }
  return true;
}

bool changeDir(const std::string& path) { return SetCurrentDirectoryW(widen(path).c_str()) != 0; }

std::string currentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring w(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, w.data());
  w.resize(got);
  return narrow(w);
}

tl::expected<FileHandle, std::string> openAppend(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tl::make_unexpected("open " + path + ": " + errorText(GetLastError()));
  return reinterpret_cast<FileHandle>(h);
}

void closeFile(FileHandle f) {
  if (f != kInvalidFile) CloseHandle(reinterpret_cast<HANDLE>(f));
}

tl::expected<void, std::string> writeAll(FileHandle f, std::string_view data) {
  HANDLE h = reinterpret_cast<HANDLE>(f);
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk(data.size()), &written, nullptr))
      return tl::make_unexpected(errorText(GetLastError()));
    if (written == 0) return tl::make_unexpected("nothing written");
    data.remove_prefix(written);
  }
  return {};
}

namespace {
// Makes an inheritable duplicate of `target` the process's standard error: the duplicate.
tl::expected<HANDLE, std::string> stderrToDuplicate(FileHandle target) {
  HANDLE dup = nullptr;
  HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(target), process, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return tl::make_unexpected("Failed to duplicate file: " + errorText(GetLastError()));
  if (!SetStdHandle(STD_ERROR_HANDLE, dup)) {
    std::string text = "Failed to redirect stderr to file: " + errorText(GetLastError());
    CloseHandle(dup);
    return tl::make_unexpected(std::move(text));
  }
  return dup;
}
}  // namespace

tl::expected<void, std::string> redirectStderr(FileHandle target) {
  HANDLE current = GetStdHandle(STD_ERROR_HANDLE);
  if (current == INVALID_HANDLE_VALUE)
    return tl::make_unexpected("Failed to redirect stderr to file: " + errorText(GetLastError()));
  const auto dup = stderrToDuplicate(target);
  if (!dup) return tl::make_unexpected(dup.error());
  savedStderr = current;
  redirectedStderr = *dup;
  return {};
}

void undoStderrRedirect() {
  if (redirectedStderr == nullptr) return;
  SetStdHandle(STD_ERROR_HANDLE, savedStderr);
  CloseHandle(redirectedStderr);
  redirectedStderr = nullptr;
}

void writeCurrentStderr(std::string_view text) { writeHandle(GetStdHandle(STD_ERROR_HANDLE), text); }

void writeInheritedStderr(std::string_view text) {
  writeHandle(redirectedStderr != nullptr ? savedStderr : GetStdHandle(STD_ERROR_HANDLE), text);
}

namespace {
// The console input mode found at start-up, put back when the process ends.
std::atomic<bool> savedModeValid{false};
DWORD savedMode = 0;
}  // namespace

tl::expected<void, std::string> setConsoleInputMode() {
  constexpr DWORD kQuickEdit = 0x0040;
  constexpr DWORD kExtendedFlags = 0x0080;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return tl::make_unexpected("GetConsoleMode: " + errorText(GetLastError()));
  savedMode = mode;
  savedModeValid = true;
  mode &= ~kQuickEdit;
  mode |= kExtendedFlags;
  if (!SetConsoleMode(in, mode)) return tl::make_unexpected("SetConsoleMode: " + errorText(GetLastError()));
  return {};
}

void restoreConsoleInputMode() {
  if (savedModeValid.exchange(false)) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedMode);
}

void writeStdout(std::string_view utf8) { writeHandle(GetStdHandle(STD_OUTPUT_HANDLE), utf8); }

std::string readStdinLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (isConsole(in)) {
    std::wstring line;
    wchar_t c = 0;
    DWORD got = 0;
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
      if (c == L'\n') break;
      if (c != L'\r') line.push_back(c);
    }
    return narrow(line);
  }
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
  return line;
}

// Like _exit: no atexit handlers, no static destructors, no library detach. ExitProcess would run
// them all while a thread may still be finishing its console read, and under Wine that exit can
// outlast the server's grace and end in a kill that loses the exit code.
void exitProcess(int code) {
  restoreConsoleInputMode();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached: the call above does not return for itself
}

std::optional<std::string> getEnv(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(got);
  return narrow(v);
}

bool pathExists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isRegularFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

tl::expected<std::string, Failure> readFile(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return failure(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Status::NotFound : Status::OtherError,
                   "open " + path + ": " + errorText(e));
  }
  auto text = readToEnd(h, path, std::numeric_limits<std::uint64_t>::max(), 0);
  CloseHandle(h);
  return text;
}

tl::expected<std::string, Failure> readRegularFile(const std::string& path, std::uint64_t maxBytes) {
  const auto held = holdFolders(path, false);
  if (!held) return tl::make_unexpected(held.error());
  const auto h = openRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!h) return failure(h.error().status, "open " + path + ": " + h.error().text);
  tl::expected<std::string, Failure> text;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(*h, &size)) {
    text = failure(Status::OtherError, "stat " + path + ": " + errorText(GetLastError()));
  } else if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    text = failure(Status::OtherError, "read " + path + ": " + std::to_string(size.QuadPart) +
                                           " bytes, more than the " + std::to_string(maxBytes) + " allowed");
  } else {
    text = readToEnd(*h, path, maxBytes, static_cast<std::size_t>(size.QuadPart));
  }
  CloseHandle(*h);
  return text;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  // An unresolved folder is empty text: never "\\*", which would list the root of the current drive.
  if (path.empty()) return names;
  const auto held = holdFolders(path, true);
  if (!held) return names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(widen(path + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = narrow(fd.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

EntryKind entryKind(const std::string& path) {
  const auto held = holdFolders(path, false);
  if (!held) return held.error().status == Status::NotFound ? EntryKind::Missing : EntryKind::Other;
  const DWORD a = GetFileAttributesW(widen(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Other;
  }
  // A symbolic link or a junction, to a file or a folder, is neither.
  if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return EntryKind::Other;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

tl::expected<void, std::string> removeFile(const std::string& path) {
  const auto held = holdFolders(path, false);
  if (!held) return tl::make_unexpected(held.error().text);
  if (DeleteFileW(widen(path).c_str())) return {};
  return tl::make_unexpected("delete " + path + ": " + errorText(GetLastError()));
}

tl::expected<void, std::string> removeEmptyFolder(const std::string& path) {
  const auto held = holdFolders(path, false);
  if (!held) return tl::make_unexpected(held.error().text);
  if (RemoveDirectoryW(widen(path).c_str())) return {};
  return tl::make_unexpected("rmdir " + path + ": " + errorText(GetLastError()));
}

tl::expected<std::uint64_t, Failure> fileSize(const std::string& path) {
  const auto held = holdFolders(path, false);
  if (!held) return tl::make_unexpected(held.error());
  const auto h =
      openRegular(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!h) return failure(h.error().status, "stat " + path + ": " + h.error().text);
  LARGE_INTEGER size{};
  const bool known = GetFileSizeEx(*h, &size) != 0;
  const DWORD code = GetLastError();
  CloseHandle(*h);
  if (!known) return failure(Status::OtherError, "stat " + path + ": " + errorText(code));
  return static_cast<std::uint64_t>(size.QuadPart);
}

tl::expected<void, std::string> renameReplacing(const std::string& from, const std::string& to) {
  const auto held = holdFolders(from, false);
  if (!held) return tl::make_unexpected(held.error().text);
  if (dirName(from) != dirName(to))
    return tl::make_unexpected("rename " + from + " to " + to + ": not in the same folder");
  // The name itself is renamed (a link in the place of `from` is moved, never what it leads to).
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return tl::make_unexpected("rename " + from + " to " + to + ": " + errorText(GetLastError()));
  return {};
}

tl::expected<void, Failure> checkWritableFolder(const std::string& path) {
  const DWORD a = GetFileAttributesW(widen(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return failure(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Status::NotFound : Status::OtherError,
                   errorText(code));
  }
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return failure(Status::OtherError, "");
  // The folder's ACL and a read-only volume are known only by trying: a new hidden file, gone when
  // its handle closes.
  std::string probe = path;
  if (!probe.empty() && probe.back() != '\\' && probe.back() != '/') probe += '\\';
  probe += ".shopmirror-write-check-" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileW(widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(Status::OtherError, errorText(GetLastError()));
  CloseHandle(h);
  return {};
}

tl::expected<void, std::string> retargetStderr(FileHandle target) {
  if (redirectedStderr == nullptr) return {};
  const auto dup = stderrToDuplicate(target);
  if (!dup) return tl::make_unexpected(dup.error());
  CloseHandle(redirectedStderr);
  redirectedStderr = *dup;
  return {};
}

void localTime(std::time_t t, std::tm& out, long& utcOffsetSeconds) {
  localtime_s(&out, &t);
  std::tm utc{};
  gmtime_s(&utc, &t);
  utc.tm_isdst = out.tm_isdst;
  std::time_t asLocal = std::mktime(&utc);
  utcOffsetSeconds = static_cast<long>(t - asLocal);
}

std::string lastErrorText() { return errorText(GetLastError()); }

namespace {

// The whole text in a code page as UTF-16 when every byte sequence of it decodes; nullopt otherwise.
// `in` is not empty and at most kMaxConvert bytes long.
std::optional<std::wstring> strictlyWide(UINT page, std::string_view in) {
  int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), w.data(), n);
  if (n <= 0) return std::nullopt;
  w.resize(static_cast<std::size_t>(n));
  return w;
}

}  // namespace

bool convertToUtf8(std::string_view charset, std::string_view in, std::string& out) {
  static const std::pair<std::string_view, UINT> kCodePages[] = {
      {"gb18030", 54936},    {"big5", 950},         {"shift_jis", 932},     {"euc-kr", 949},
      {"euc-jp", 20932},     {"koi8-r", 20866},     {"koi8-u", 21866},      {"iso-8859-2", 28592},
      {"iso-8859-5", 28595}, {"iso-8859-7", 28597}, {"iso-8859-15", 28605}, {"windows-874", 874},
  };
  UINT page = 0;
  for (const auto& [label, cp] : kCodePages)
    if (charset == label) page = cp;
  // "windows-1250" ... "windows-1258".
  if (page == 0 && charset.size() == 12 && charset.substr(0, 10) == "windows-12" && charset[10] == '5' &&
      charset[11] >= '0' && charset[11] <= '8')
    page = 1250 + static_cast<UINT>(charset[11] - '0');
  // GB18030 where the system has it, else its two-byte part GBK (Wine has no code page 54936).
  if (page == 54936 && !IsValidCodePage(page)) page = 936;
  if (page == 0 || !IsValidCodePage(page)) return false;
  if (in.empty()) {
    out.clear();
    return true;
  }
  if (in.size() > kMaxConvert) return false;
  // Strict first: the whole text at once when every byte sequence decodes (the usual case).
  if (std::optional<std::wstring> w = strictlyWide(page, in)) {
    out = narrow(*w);
    return true;
  }
  // Otherwise one character at a time: the shortest run of 1 to 4 bytes (the longest character of
  // these sets) that decodes on its own is a character; a byte that starts none becomes U+FFFD, so a
  // truncated sequence at the end does too. Every call is given only bytes inside `in`.
  std::wstring w;
  std::size_t i = 0;
  while (i < in.size()) {
    wchar_t units[8];
    int got = 0;
    std::size_t len = 1;
    for (; len <= 4 && i + len <= in.size(); ++len) {
      got = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in.data() + i, static_cast<int>(len), units, 8);
      if (got > 0) break;
    }
    if (got > 0) {
      w.append(units, static_cast<std::size_t>(got));
      i += len;
    } else {
      w.push_back(L'\xFFFD');
      ++i;
    }
  }
  out = narrow(w);
  return true;
}

std::optional<std::string> gbkToUtf8(std::string_view in) {
  constexpr UINT kGbk = 936;
  if (in.empty()) return std::string();
  if (in.size() > kMaxConvert || !IsValidCodePage(kGbk)) return std::nullopt;
  // GBK's shape first, so that a lone lead byte or a byte such as 0xFF never depends on what the
  // system's table makes of it: a byte up to 0x80 (the euro sign) stands alone, a lead byte 0x81 to
  // 0xFE takes a trail byte 0x40 to 0xFE other than 0x7F, and nothing else is GBK.
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b <= 0x80) continue;
    if (b == 0xFF || i + 1 == in.size()) return std::nullopt;
    const auto t = static_cast<unsigned char>(in[++i]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return std::nullopt;
  }
  std::optional<std::wstring> w = strictlyWide(kGbk, in);
  if (!w) return std::nullopt;
  // The user-defined areas decode to the private-use block.
  for (wchar_t c : *w)
    if (c >= 0xE000 && c <= 0xF8FF) return std::nullopt;
  return narrow(*w);
}

tl::expected<void, std::string> makeDir(const std::string& path) {
  const auto held = holdFolders(path, false);
  if (!held) return tl::make_unexpected(held.error().text);
  const std::wstring w = widen(path);
  if (CreateDirectoryW(w.c_str(), nullptr)) return {};
  const DWORD e = GetLastError();
  // The folder is there when its name itself is one: a link of that name is refused.
  if (e == ERROR_ALREADY_EXISTS && nameIsLink(w)) return tl::make_unexpected(linkedFolder(path));
  const DWORD a = GetFileAttributesW(w.c_str());
  if (e == ERROR_ALREADY_EXISTS && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return tl::make_unexpected(
      "mkdir " + path + ": " +
      (e == ERROR_ALREADY_EXISTS ? std::string("a file of that name is in the way") : errorText(e)));
}

tl::expected<FileHandle, Failure> createNewFile(const std::string& path) {
  // Shared like the log, so that the file can be opened in a spreadsheet while the run goes on.
  // CREATE_NEW fails on any name already there; FILE_FLAG_OPEN_REPARSE_POINT keeps a link of that
  // name from being followed all the same.
  const auto held = holdFolders(path, false);
  if (!held) return failure(Status::OtherError, held.error().text);
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return failure(e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? Status::AlreadyExists : Status::OtherError,
                   "open " + path + ": " + errorText(e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (std::string why = notRegular(h, &info); !why.empty()) {
    CloseHandle(h);
    return failure(Status::OtherError, "open " + path + ": " + why);
  }
  return reinterpret_cast<FileHandle>(h);
}

tl::expected<void, std::string> syncFile(FileHandle f) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(f))) return {};
  return tl::make_unexpected(errorText(GetLastError()));
}

tl::expected<void, std::string> truncateFile(FileHandle f, std::uint64_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(f);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (size > static_cast<std::uint64_t>(LLONG_MAX) || !SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
    return tl::make_unexpected(errorText(GetLastError()));
  return {};
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

tl::expected<void, Failure> lockFile(const std::string& path) {
  // The id is written into the file locked: a link in its place would have the id written into
  // whatever it leads to.
  const auto held = holdFolders(path, false);
  if (!held) return failure(Status::OtherError, held.error().text);
  const auto opened = openRegular(path, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
  if (!opened) return failure(Status::OtherError, opened.error().text);
  HANDLE h = *opened;
  // The lock covers one byte far beyond the id text, so that a second run can still read the id.
  OVERLAPPED at{};
  at.OffsetHigh = 1;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
      char buf[32];
      DWORD got = 0;
      std::string holder(buf, ReadFile(h, buf, sizeof buf, &got, nullptr) ? got : 0);
      CloseHandle(h);
      return failure(Status::AlreadyExists, std::move(holder));
    }
    CloseHandle(h);
    return failure(Status::OtherError, "lock " + path + ": " + errorText(e));
  }
  // The handle stays open, and so the lock held, until the process ends.
  const std::string id = std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  if (SetEndOfFile(h)) WriteFile(h, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
  return {};
}

std::uint32_t consoleProcessCount() {
  // Two places are enough to tell "this program alone" from "shared": a fuller list is not needed,
  // and the count returned is the whole count whatever the list holds.
  DWORD ids[2] = {};
  return static_cast<std::uint32_t>(GetConsoleProcessList(ids, 2));
}

bool startedByShell() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  // The first walk finds this process's parent, the second that parent's file name.
  auto find = [snapshot](DWORD id, PROCESSENTRY32W& entry) {
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      if (entry.th32ProcessID == id) return true;
    return false;
  };
  PROCESSENTRY32W entry{};
  bool shell = false;
  if (find(GetCurrentProcessId(), entry) && entry.th32ParentProcessID != 0) {
    // A parent that has ended is not in the list.
    const DWORD parent = entry.th32ParentProcessID;
    shell = find(parent, entry) && CompareStringOrdinal(entry.szExeFile, -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL;
  }
  CloseHandle(snapshot);
  return shell;
}

void keepSystemAwake(bool on) { SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS); }

namespace {

void (*interruptHandler)(std::string_view, int) = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  const char* what = "Ctrl+C";
  switch (type) {
    case CTRL_C_EVENT: break;
    case CTRL_BREAK_EVENT: what = "Ctrl+Break"; break;
    case CTRL_CLOSE_EVENT: what = "关闭窗口"; break;
    case CTRL_LOGOFF_EVENT: what = "注销"; break;
    case CTRL_SHUTDOWN_EVENT: what = "关机"; break;
    default: return FALSE;
  }
  // STATUS_CONTROL_C_EXIT, the code Windows gives a console program ended this way.
  interruptHandler(what, static_cast<int>(0xC000013AU));
  return TRUE;
}

}  // namespace

void onInterrupt(void (*handler)(std::string_view what, int exitCode)) {
  interruptHandler = handler;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

tl::expected<void, std::string> replaceFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  const std::wstring wtmp = widen(tmp);
  const auto held = holdFolders(path, false);
  if (!held) return tl::make_unexpected(held.error().text);
  // A temporary file a killed run left behind goes first (the attributes are those of the name itself,
  // a link's included); anything else of that name stays, and the exclusive creation below fails on
  // it, so that no link is ever followed and no other file written to.
  const DWORD a = GetFileAttributesW(wtmp.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
    DeleteFileW(wtmp.c_str());
  HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return tl::make_unexpected("open " + tmp + ": " +
                               (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS
                                    ? std::string("something that is not a file of this program is in its place")
                                    : errorText(e)));
  }
  const FileHandle f = reinterpret_cast<FileHandle>(h);
  const tl::expected<void, std::string> written = writeAll(f, data).and_then([f] { return syncFile(f); });
  CloseHandle(h);
  if (!written) {
    DeleteFileW(wtmp.c_str());
    return tl::make_unexpected("write " + tmp + ": " + written.error());
  }
  // Write-through: the call returns once the rename is on the disk.
  if (!MoveFileExW(wtmp.c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::string text = "rename " + tmp + " to " + path + ": " + errorText(GetLastError());
    DeleteFileW(wtmp.c_str());
    return tl::make_unexpected(std::move(text));
  }
  return {};
}

tl::expected<void, Failure> renameNew(const std::string& from, const std::string& to) {
  const auto heldFrom = holdFolders(from, false);
  if (!heldFrom) return tl::make_unexpected(heldFrom.error());
  const auto heldTo = holdFolders(to, false);
  if (!heldTo) return failure(Status::OtherError, heldTo.error().text);
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD e = GetLastError();
  const Status status = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS      ? Status::AlreadyExists
                        : e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Status::NotFound
                                                                                 : Status::OtherError;
  return failure(status, "rename " + from + " to " + to + ": " + errorText(e));
}

}  // namespace platform

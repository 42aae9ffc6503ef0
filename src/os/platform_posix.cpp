// The OS layer on Linux and macOS.
#include "os/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace platform {
namespace {

// The standard error the process inherited, saved by redirectStderr (-1 while not redirected).
int savedStderr = -1;
// The duplicate of crash.log that is standard error while redirected.
int redirectedStderr = -1;

std::string errnoText(int e) { return std::strerror(e); }

tl::unexpected<Failure> failure(Status status, std::string text) {
  return tl::make_unexpected(Failure{status, std::move(text)});
}

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The reason a folder of a path is not used.
std::string linkedFolder(std::string_view folder) {
  return "文件夹 " + std::string(folder) + " 是一个链接（快捷方式），为安全起见不会跟随";
}

// Opens the folder `path`. A relative one is opened from the working directory one part at a time,
// each part relative to the one before it and without following a symbolic link, so that nothing
// can lead it elsewhere, whatever is swapped in while it is used; an absolute one as the system finds
// it. Empty text is the working directory. NotFound when a part is missing or is not a folder.
tl::expected<Fd, Failure> openFolder(std::string_view path) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  auto failed = [](int e, std::string_view what) {
    return failure(e == ENOENT || e == ENOTDIR ? Status::NotFound : Status::OtherError,
                   "open " + std::string(what) + ": " + errnoText(e));
  };
  if (!path.empty() && path[0] == '/') {
    const int fd = ::open(std::string(path).c_str(), kFlags);
    if (fd < 0) return failed(errno, path);
    return Fd(fd);
  }
  Fd folder(::open(".", kFlags));
  if (folder.get() < 0) return failed(errno, ".");
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    if (end > i) {
      const std::string part(path.substr(i, end - i));
      const int fd = ::openat(folder.get(), part.c_str(), kFlags | O_NOFOLLOW);
      if (fd < 0) {
        const int e = errno;
        struct stat st {};
        // O_NOFOLLOW fails with ELOOP on a link (other systems have other codes for it).
        if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          return failure(Status::OtherError, linkedFolder(path.substr(0, end)));
        return failed(e, path.substr(0, end));
      }
      folder = Fd(fd);
    }
    i = end + 1;
  }
  return folder;
}

// The last part of a path, and the folder that holds it, opened by openFolder.
struct Place {
  Fd folder;
  std::string name;
};
tl::expected<Place, Failure> openPlace(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.find_last_of('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty()) return failure(Status::OtherError, "open " + std::string(path) + ": no name");
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return openFolder(folder).map([&name](Fd fd) { return Place{std::move(fd), name}; });
}

// Opens the file `at` of the program's own (`flags` beside O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC,
// which are always added) without following a symbolic link in its place, and keeps it open only
// when it is a regular file: a folder, a pipe or a device is closed again at once (O_NONBLOCK keeps a
// pipe from holding the open). The failure is NotFound when there is no such name, OtherError
// otherwise; its text says why, without the path.
tl::expected<int, Failure> openRegular(const Place& at, int flags) {
  const int fd = ::openat(at.folder.get(), at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    // O_NOFOLLOW fails with ELOOP on a link (other systems have other codes for it): the reason says
    // what is in the way when the name is a link.
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return failure(Status::OtherError, "a symbolic link is in its place (not followed)");
    return failure(e == ENOENT || e == ENOTDIR ? Status::NotFound : Status::OtherError, errnoText(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failure(Status::OtherError, S_ISDIR(st.st_mode) ? "a folder is in its place" : "not a regular file");
  }
  // Back to blocking reads and writes, as every other handle of the program has them.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Reads `fd` to its end; more than `maxBytes` bytes fail (a file that grew while read).
tl::expected<std::string, Failure> readToEnd(int fd, const std::string& path, std::uint64_t maxBytes,
                                             std::size_t sizeHint) {
  std::string out;
  out.reserve(sizeHint);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(Status::OtherError, "read " + path + ": " + errnoText(errno));
    }
    if (n == 0) return out;
    if (static_cast<std::uint64_t>(n) > maxBytes - std::min<std::uint64_t>(maxBytes, out.size()))
      return failure(Status::OtherError, "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

tl::expected<std::string, std::string> executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return tl::make_unexpected("cannot get the executable path");
  buf.resize(std::strlen(buf.c_str()));
  return buf;
#else
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return tl::make_unexpected("readlink /proc/self/exe: " + errnoText(errno));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
#endif
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') return t;
  return "/tmp";
}

std::string resolvePath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return {};
  std::string out = r;
  std::free(r);
  return out;
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string baseName(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string shownPath(std::string path) { return path; }

namespace {
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}
}  // namespace

bool isWithin(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty() || (path[0] == '/') != (folder[0] == '/')) return false;
  const auto p = components(path), f = components(folder);
  return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

bool changeDir(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string currentDir() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

tl::expected<FileHandle, std::string> openAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return tl::make_unexpected("open " + path + ": " + errnoText(errno));
  return fd;
}

void closeFile(FileHandle f) {
  if (f != kInvalidFile) ::close(static_cast<int>(f));
}

tl::expected<void, std::string> writeAll(FileHandle f, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(f), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(errnoText(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, std::string> redirectStderr(FileHandle target) {
  int saved = ::dup(STDERR_FILENO);
  if (saved < 0) return tl::make_unexpected("Failed to redirect stderr to file: " + errnoText(errno));
  ::fcntl(saved, F_SETFD, FD_CLOEXEC);
  // The duplicate is inheritable, like the handle it replaces.
  int dup = ::dup(static_cast<int>(target));
  if (dup < 0) {
    std::string text = "Failed to duplicate file: " + errnoText(errno);
    ::close(saved);
    return tl::make_unexpected(std::move(text));
  }
  if (::dup2(dup, STDERR_FILENO) < 0) {
    std::string text = "Failed to redirect stderr to file: " + errnoText(errno);
    ::close(dup);
    ::close(saved);
    return tl::make_unexpected(std::move(text));
  }
  savedStderr = saved;
  redirectedStderr = dup;
  return {};
}

void undoStderrRedirect() {
  if (savedStderr < 0) return;
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  savedStderr = -1;
  if (redirectedStderr >= 0) ::close(redirectedStderr);
  redirectedStderr = -1;
}

void writeCurrentStderr(std::string_view text) { writeFd(STDERR_FILENO, text); }

void writeInheritedStderr(std::string_view text) { writeFd(savedStderr >= 0 ? savedStderr : STDERR_FILENO, text); }

tl::expected<void, std::string> setConsoleInputMode() {
  // A terminal has no quick-edit mode to switch off; reading and writing back its attributes is the
  // POSIX counterpart of the console-mode round trip, and fails in the same case: no console.
  termios t{};
  if (::tcgetattr(STDIN_FILENO, &t) != 0)
    return tl::make_unexpected("standard input is not a console: " + errnoText(errno));
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0)
    return tl::make_unexpected("cannot set the console input mode: " + errnoText(errno));
  return {};
}

void restoreConsoleInputMode() {}

void writeStdout(std::string_view utf8) { writeFd(STDOUT_FILENO, utf8); }

std::string readStdinLine() {
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

void exitProcess(int code) { ::_exit(code); }

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

tl::expected<std::string, Failure> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return failure(e == ENOENT || e == ENOTDIR ? Status::NotFound : Status::OtherError,
                   "open " + path + ": " + errnoText(e));
  }
  auto text = readToEnd(fd, path, std::numeric_limits<std::uint64_t>::max(), 0);
  ::close(fd);
  return text;
}

tl::expected<std::string, Failure> readRegularFile(const std::string& path, std::uint64_t maxBytes) {
  const auto place = openPlace(path);
  if (!place) return tl::make_unexpected(place.error());
  const auto fd = openRegular(*place, O_RDONLY);
  if (!fd) return failure(fd.error().status, "open " + path + ": " + fd.error().text);
  struct stat st {};
  tl::expected<std::string, Failure> text;
  if (::fstat(*fd, &st) != 0) {
    text = failure(Status::OtherError, "stat " + path + ": " + errnoText(errno));
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    text = failure(Status::OtherError, "read " + path + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                                           std::to_string(maxBytes) + " allowed");
  } else {
    text = readToEnd(*fd, path, maxBytes, static_cast<std::size_t>(st.st_size));
  }
  ::close(*fd);
  return text;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  auto folder = openFolder(path);
  if (!folder) return names;
  DIR* d = ::fdopendir(folder->get());
  if (d == nullptr) return names;
  folder->release();  // closedir closes it
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return names;
}

EntryKind entryKind(const std::string& path) {
  const auto place = openPlace(path);
  if (!place) return place.error().status == Status::NotFound ? EntryKind::Missing : EntryKind::Other;
  struct stat st {};
  if (::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

tl::expected<void, std::string> removeFile(const std::string& path) {
  const auto place = openPlace(path);
  if (!place) return tl::make_unexpected(place.error().text);
  if (::unlinkat(place->folder.get(), place->name.c_str(), 0) == 0) return {};
  return tl::make_unexpected("unlink " + path + ": " + errnoText(errno));
}

tl::expected<void, std::string> removeEmptyFolder(const std::string& path) {
  const auto place = openPlace(path);
  if (!place) return tl::make_unexpected(place.error().text);
  if (::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR) == 0) return {};
  return tl::make_unexpected("rmdir " + path + ": " + errnoText(errno));
}

tl::expected<std::uint64_t, Failure> fileSize(const std::string& path) {
  const auto place = openPlace(path);
  if (!place) return tl::make_unexpected(place.error());
  struct stat st {};
  if (::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int e = errno;
    return failure(e == ENOENT || e == ENOTDIR ? Status::NotFound : Status::OtherError,
                   "stat " + path + ": " + errnoText(e));
  }
  if (!S_ISREG(st.st_mode)) return failure(Status::OtherError, "stat " + path + ": not a regular file");
  return static_cast<std::uint64_t>(st.st_size);
}

tl::expected<void, std::string> renameReplacing(const std::string& from, const std::string& to) {
  const auto place = openPlace(from);
  if (!place) return tl::make_unexpected(place.error().text);
  if (platform::dirName(from) != platform::dirName(to))
    return tl::make_unexpected("rename " + from + " to " + to + ": not in the same folder");
  const std::string toName = platform::baseName(to);
  if (::renameat(place->folder.get(), place->name.c_str(), place->folder.get(), toName.c_str()) != 0)
    return tl::make_unexpected("rename " + from + " to " + to + ": " + errnoText(errno));
  return {};
}

tl::expected<void, Failure> checkWritableFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    return failure(e == ENOENT || e == ENOTDIR ? Status::NotFound : Status::OtherError, errnoText(e));
  }
  if (!S_ISDIR(st.st_mode)) return failure(Status::OtherError, "");
  // access() also knows a read-only mount, which the mode alone does not show.
  if (::access(path.c_str(), W_OK | X_OK) != 0) return failure(Status::OtherError, errnoText(errno));
  return {};
}

tl::expected<void, std::string> retargetStderr(FileHandle target) {
  if (redirectedStderr < 0) return {};
  const int dup = ::dup(static_cast<int>(target));
  if (dup < 0) return tl::make_unexpected("Failed to duplicate file: " + errnoText(errno));
  if (::dup2(dup, STDERR_FILENO) < 0) {
    std::string text = "Failed to redirect stderr to file: " + errnoText(errno);
    ::close(dup);
    return tl::make_unexpected(std::move(text));
  }
  ::close(redirectedStderr);
  redirectedStderr = dup;
  return {};
}

void localTime(std::time_t t, std::tm& out, long& utcOffsetSeconds) {
  ::localtime_r(&t, &out);
  utcOffsetSeconds = out.tm_gmtoff;
}

std::string lastErrorText() { return errnoText(errno); }

bool convertToUtf8(std::string_view charset, std::string_view in, std::string& out) {
  // iconv's names for the labels whose usual meaning on the web differs from iconv's own.
  static const std::pair<std::string_view, const char*> kIconvNames[] = {
      {"gb18030", "GB18030"}, {"big5", "BIG5-HKSCS"}, {"shift_jis", "CP932"},
      {"euc-kr", "CP949"},    {"euc-jp", "EUC-JP"},   {"windows-1252", "CP1252"},
  };
  std::string name(charset);
  for (const auto& [label, iconvName] : kIconvNames)
    if (charset == label) name = iconvName;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;

  std::string result;
  result.reserve(in.size() * 3 / 2 + 16);
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  const char* const end = in.data() + in.size();
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    int e = errno;
    result.append(buf, static_cast<std::size_t>(dst - buf));
    // Some converters report an error after taking every byte of a cut-off sequence (glibc's CP949
    // on a lone lead byte pair, ISO-2022 on a trailing shift): trust only what is left of the input,
    // never iconv's word that something is.
    if (src < in.data() || src > end) break;
    srcLeft = static_cast<std::size_t>(end - src);
    if (r != static_cast<std::size_t>(-1)) break;
    if (e == E2BIG && dst != buf) continue;
    // An invalid or cut-off sequence: one replacement character, then go on after its first byte.
    result += "\xEF\xBF\xBD";
    if (srcLeft == 0) break;
    ++src;
    --srcLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* dst = buf;
  std::size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  result.append(buf, static_cast<std::size_t>(dst - buf));
  iconv_close(cd);
  out = std::move(result);
  return true;
}

std::optional<std::string> gbkToUtf8(std::string_view in) {
  // glibc's CP936 (as libiconv's) refuses the user-defined areas and every sequence it cannot map.
  iconv_t cd = iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string result;
  result.reserve(in.size() * 3 / 2 + 16);
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  bool whole = true;
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    const int e = errno;
    result.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) break;
    if (e == E2BIG && dst != buf) continue;
    whole = false;  // EILSEQ: not a GBK character; EINVAL: one cut off at the end
    break;
  }
  iconv_close(cd);
  if (!whole) return std::nullopt;
  return result;
}

tl::expected<void, std::string> makeDir(const std::string& path) {
  const auto place = openPlace(path);
  if (!place) return tl::make_unexpected(place.error().text);
  const int folder = place->folder.get();
  if (::mkdirat(folder, place->name.c_str(), 0777) == 0) return {};
  const int e = errno;
  struct stat st {};
  // The folder is there when its name itself is one: a link of that name is refused.
  if (e == EEXIST && ::fstatat(folder, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return tl::make_unexpected(linkedFolder(path));
  }
  return tl::make_unexpected("mkdir " + path + ": " +
                             (e == EEXIST ? std::string("a file of that name is in the way") : errnoText(e)));
}

tl::expected<FileHandle, Failure> createNewFile(const std::string& path) {
  const auto place = openPlace(path);
  if (!place) return failure(Status::OtherError, place.error().text);
  // O_EXCL alone already fails on any link of that name; O_NOFOLLOW says so twice.
  int fd =
      ::openat(place->folder.get(), place->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    return failure(e == EEXIST ? Status::AlreadyExists : Status::OtherError, "open " + path + ": " + errnoText(e));
  }
  return fd;
}

tl::expected<void, std::string> syncFile(FileHandle f) {
  if (::fsync(static_cast<int>(f)) == 0) return {};
  return tl::make_unexpected(errnoText(errno));
}

tl::expected<void, std::string> truncateFile(FileHandle f, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return tl::make_unexpected("size out of range");
  while (::ftruncate(static_cast<int>(f), static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    return tl::make_unexpected(errnoText(errno));
  }
  return {};
}

long processId() { return static_cast<long>(::getpid()); }

tl::expected<void, Failure> lockFile(const std::string& path) {
  // The id is written into the file locked: a link in its place would have the id written into
  // whatever it leads to.
  const auto place = openPlace(path);
  if (!place) return failure(Status::OtherError, place.error().text);
  const auto opened = openRegular(*place, O_RDWR | O_CREAT);
  if (!opened) return failure(Status::OtherError, opened.error().text);
  const int fd = *opened;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK) {
      char buf[32];
      const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
      std::string holder(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      ::close(fd);
      return failure(Status::AlreadyExists, std::move(holder));
    }
    ::close(fd);
    return failure(Status::OtherError, "lock " + path + ": " + errnoText(e));
  }
  // The descriptor stays open, and so the lock held, until the process ends.
  const std::string id = std::to_string(::getpid());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    // The lock is held all the same; only the id shown to a second run is missing.
  }
  return {};
}

std::uint32_t consoleProcessCount() { return 0; }

bool startedByShell() { return false; }

void keepSystemAwake(bool) {}

namespace {
void (*interruptHandler)(std::string_view, int) = nullptr;
}  // namespace

void onInterrupt(void (*handler)(std::string_view what, int exitCode)) {
  interruptHandler = handler;
  // A reader that went away (a closed pipe on standard output) must not end the run.
  ::signal(SIGPIPE, SIG_IGN);
  // The signals are taken by one thread that waits for them, so the handler runs as ordinary code
  // (it may lock and write files), not inside a signal handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    interruptHandler(sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP", 128 + sig);
  }).detach();
}

tl::expected<void, std::string> replaceFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  // Every step is taken in the folder opened once, so that all of them happen in the same one.
  const auto place = openPlace(path);
  if (!place) return tl::make_unexpected(place.error().text);
  const int folder = place->folder.get();
  const std::string name = place->name, tmpName = name + ".tmp";
  // A temporary file a killed run left behind goes first (unlink removes the name, never what a link
  // leads to); anything else of that name stays, and the exclusive creation below fails on it, so
  // that no link is ever followed and no other file written to.
  struct stat st {};
  if (::fstatat(folder, tmpName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::unlinkat(folder, tmpName.c_str(), 0);
  const int fd = ::openat(folder, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    return tl::make_unexpected(
        "open " + tmp + ": " +
        (e == EEXIST ? std::string("something that is not a file of this program is in its place") : errnoText(e)));
  }
  tl::expected<void, std::string> written = writeAll(fd, data).and_then([fd] { return syncFile(fd); });
  if (::close(fd) != 0 && written) written = tl::make_unexpected(errnoText(errno));
  if (!written) {
    ::unlinkat(folder, tmpName.c_str(), 0);
    return tl::make_unexpected("write " + tmp + ": " + written.error());
  }
  if (::renameat(folder, tmpName.c_str(), folder, name.c_str()) != 0) {
    std::string text = "rename " + tmp + " to " + path + ": " + errnoText(errno);
    ::unlinkat(folder, tmpName.c_str(), 0);
    return tl::make_unexpected(std::move(text));
  }
  // The new name is an entry of the folder: the folder is synced too, so that the replacement itself
  // survives a power cut. (Where a folder cannot be synced, the rename is still atomic.)
  ::fsync(folder);
  return {};
}

tl::expected<void, Failure> renameNew(const std::string& from, const std::string& to) {
  const std::string what = "rename " + from + " to " + to + ": ";
  const auto source = openPlace(from);
  if (!source) return tl::make_unexpected(source.error());
  const auto target = openPlace(to);
  if (!target) return failure(Status::OtherError, target.error().text);
  const int fromFolder = source->folder.get(), toFolder = target->folder.get();
  const char* fromName = source->name.c_str();
  const char* toName = target->name.c_str();
  // rename() would replace `to`; link() never does. Where the file system has no hard links (or
  // `from` is a folder), the name is checked first and then renamed.
  if (::linkat(fromFolder, fromName, toFolder, toName, 0) == 0) {
    ::unlinkat(fromFolder, fromName, 0);
    return {};
  }
  const int e = errno;
  if (e == EEXIST) return failure(Status::AlreadyExists, what + errnoText(e));
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS)
    return failure(e == ENOENT ? Status::NotFound : Status::OtherError, what + errnoText(e));
  struct stat st {};
  if (::fstatat(toFolder, toName, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return failure(Status::AlreadyExists, what + errnoText(EEXIST));
  if (::renameat(fromFolder, fromName, toFolder, toName) != 0)
    return failure(Status::OtherError, what + errnoText(errno));
  return {};
}

}  // namespace platform

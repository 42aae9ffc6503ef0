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

// Opens a file of the program's own (`flags` beside O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, which are
// always added) without following a symbolic link in its place, and keeps it open only when it is a
// regular file: a folder, a pipe or a device is closed again at once (O_NONBLOCK keeps a pipe from
// holding the open). -1 otherwise, with `err` saying why and `code` the errno that a caller may
// branch on (0 when the name was there but is no regular file).
int openRegular(const std::string& path, int flags, int* code, std::string* err) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    *code = e;
    // O_NOFOLLOW fails with ELOOP on a link (other systems have other codes for it): the reason says
    // what is in the way when the name is a link.
    *err = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "a symbolic link is in its place (not followed)"
                                                                  : errnoText(e);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *code = 0;
    *err = S_ISDIR(st.st_mode) ? "a folder is in its place" : "not a regular file";
    ::close(fd);
    return -1;
  }
  // Back to blocking reads and writes, as every other handle of the program has them.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Reads `fd` to its end into `out`; more than `maxBytes` bytes fail (a file that grew while read).
Status readToEnd(int fd, const std::string& path, std::uint64_t maxBytes, std::string* out, std::string* err) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = "read " + path + ": " + errnoText(errno);
      return Status::OtherError;
    }
    if (n == 0) return Status::Okay;
    if (static_cast<std::uint64_t>(n) > maxBytes - std::min<std::uint64_t>(maxBytes, out->size())) {
      *err = "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes";
      return Status::OtherError;
    }
    out->append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> executablePath(std::string* err) {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    *err = "cannot get the executable path";
    return std::nullopt;
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
#else
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) {
    *err = "readlink /proc/self/exe: " + errnoText(errno);
    return std::nullopt;
  }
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

bool openAppend(const std::string& path, FileHandle* out, std::string* err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = "open " + path + ": " + errnoText(errno);
    return false;
  }
  *out = fd;
  return true;
}

void closeFile(FileHandle f) {
  if (f != kInvalidFile) ::close(static_cast<int>(f));
}

bool writeAll(FileHandle f, std::string_view data, std::string* err) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(f), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errnoText(errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool redirectStderr(FileHandle target, std::string* err) {
  int saved = ::dup(STDERR_FILENO);
  if (saved < 0) {
    *err = "Failed to redirect stderr to file: " + errnoText(errno);
    return false;
  }
  ::fcntl(saved, F_SETFD, FD_CLOEXEC);
  // The duplicate is inheritable, like the handle it replaces.
  int dup = ::dup(static_cast<int>(target));
  if (dup < 0) {
    *err = "Failed to duplicate file: " + errnoText(errno);
    ::close(saved);
    return false;
  }
  if (::dup2(dup, STDERR_FILENO) < 0) {
    *err = "Failed to redirect stderr to file: " + errnoText(errno);
    ::close(dup);
    ::close(saved);
    return false;
  }
  savedStderr = saved;
  redirectedStderr = dup;
  return true;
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

bool setConsoleInputMode(std::string* err) {
  // A terminal has no quick-edit mode to switch off; reading and writing back its attributes is the
  // POSIX counterpart of the console-mode round trip, and fails in the same case: no console.
  termios t{};
  if (::tcgetattr(STDIN_FILENO, &t) != 0) {
    *err = "standard input is not a console: " + errnoText(errno);
    return false;
  }
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    *err = "cannot set the console input mode: " + errnoText(errno);
    return false;
  }
  return true;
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

Status readFile(const std::string& path, std::string* out, std::string* err) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *err = "open " + path + ": " + errnoText(e);
    return e == ENOENT || e == ENOTDIR ? Status::NotFound : Status::OtherError;
  }
  const Status status = readToEnd(fd, path, std::numeric_limits<std::uint64_t>::max(), out, err);
  ::close(fd);
  return status;
}

Status readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string* out, std::string* err) {
  out->clear();
  int code = 0;
  std::string why;
  const int fd = openRegular(path, O_RDONLY, &code, &why);
  if (fd < 0) {
    *err = "open " + path + ": " + why;
    return code == ENOENT || code == ENOTDIR ? Status::NotFound : Status::OtherError;
  }
  struct stat st {};
  Status status = Status::OtherError;
  if (::fstat(fd, &st) != 0) {
    *err = "stat " + path + ": " + errnoText(errno);
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    *err = "read " + path + ": " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(maxBytes) +
           " allowed";
  } else {
    out->reserve(static_cast<std::size_t>(st.st_size));
    status = readToEnd(fd, path, maxBytes, out, err);
  }
  ::close(fd);
  if (status != Status::Okay) out->clear();
  return status;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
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
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

bool removeFile(const std::string& path, std::string* err) {
  if (::unlink(path.c_str()) == 0) return true;
  *err = "unlink " + path + ": " + errnoText(errno);
  return false;
}

bool removeEmptyFolder(const std::string& path, std::string* err) {
  if (::rmdir(path.c_str()) == 0) return true;
  *err = "rmdir " + path + ": " + errnoText(errno);
  return false;
}

void localTime(std::time_t t, std::tm& out, long& utcOffsetSeconds) {
  ::localtime_r(&t, &out);
  utcOffsetSeconds = out.tm_gmtoff;
}

std::string lastErrorText() { return errnoText(errno); }

bool convertToUtf8(std::string_view charset, std::string_view in, std::string& out) {
  // iconv's names for the labels whose usual meaning on the web differs from iconv's own.
  static const std::pair<std::string_view, const char*> names[] = {
      {"gb18030", "GB18030"}, {"big5", "BIG5-HKSCS"}, {"shift_jis", "CP932"},
      {"euc-kr", "CP949"},    {"euc-jp", "EUC-JP"},   {"windows-1252", "CP1252"},
  };
  std::string name(charset);
  for (const auto& [label, iconvName] : names)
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

bool makeDir(const std::string& path, std::string* err) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *err = "mkdir " + path + ": " + (e == EEXIST ? std::string("a file of that name is in the way") : errnoText(e));
  return false;
}

Status createNewFile(const std::string& path, FileHandle* out, std::string* err) {
  // O_EXCL alone already fails on any link of that name; O_NOFOLLOW says so twice.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    *err = "open " + path + ": " + errnoText(e);
    return e == EEXIST ? Status::AlreadyExists : Status::OtherError;
  }
  *out = fd;
  return Status::Okay;
}

bool syncFile(FileHandle f, std::string* err) {
  if (::fsync(static_cast<int>(f)) == 0) return true;
  *err = errnoText(errno);
  return false;
}

bool truncateFile(FileHandle f, std::uint64_t size, std::string* err) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    *err = "size out of range";
    return false;
  }
  while (::ftruncate(static_cast<int>(f), static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    *err = errnoText(errno);
    return false;
  }
  return true;
}

long processId() { return static_cast<long>(::getpid()); }

Status lockFile(const std::string& path, std::string* holder, std::string* err) {
  // The id is written into the file locked: a link in its place would have the id written into
  // whatever it leads to.
  int code = 0;
  const int fd = openRegular(path, O_RDWR | O_CREAT, &code, err);
  if (fd < 0) return Status::OtherError;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK) {
      char buf[32];
      const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
      holder->assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      ::close(fd);
      return Status::AlreadyExists;
    }
    *err = errnoText(e);
    ::close(fd);
    return Status::OtherError;
  }
  // The descriptor stays open, and so the lock held, until the process ends.
  const std::string id = std::to_string(::getpid());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    // The lock is held all the same; only the id shown to a second run is missing.
  }
  return Status::Okay;
}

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

bool replaceFile(const std::string& path, std::string_view data, std::string* err) {
  const std::string tmp = path + ".tmp";
  // A temporary file a killed run left behind goes first (unlink removes the name, never what a link
  // leads to); anything else of that name stays, and the exclusive creation below fails on it, so
  // that no link is ever followed and no other file written to.
  struct stat st {};
  if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    *err = "open " + tmp + ": " +
           (e == EEXIST ? std::string("something that is not a file of this program is in its place") : errnoText(e));
    return false;
  }
  std::string why;
  bool ok = writeAll(fd, data, &why) && syncFile(fd, &why);
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errnoText(errno);
  }
  if (!ok) {
    *err = "write " + tmp + ": " + why;
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *err = "rename " + tmp + " to " + path + ": " + errnoText(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // The new name is an entry of the folder: the folder is synced too, so that the replacement itself
  // survives a power cut. (Where a folder cannot be opened or synced, the rename is still atomic.)
  const int dir = ::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

Status renameNew(const std::string& from, const std::string& to, std::string* err) {
  // rename() would replace `to`; link() never does. Where the file system has no hard links (or
  // `from` is a folder), the name is checked first and then renamed.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return Status::Okay;
  }
  const int e = errno;
  if (e == EEXIST) {
    *err = "rename " + from + " to " + to + ": " + errnoText(e);
    return Status::AlreadyExists;
  }
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS) {
    *err = "rename " + from + " to " + to + ": " + errnoText(e);
    return e == ENOENT ? Status::NotFound : Status::OtherError;
  }
  if (pathExists(to)) {
    *err = "rename " + from + " to " + to + ": " + errnoText(EEXIST);
    return Status::AlreadyExists;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *err = "rename " + from + " to " + to + ": " + errnoText(errno);
    return Status::OtherError;
  }
  return Status::Okay;
}

}  // namespace platform

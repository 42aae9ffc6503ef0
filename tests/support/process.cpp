#include "process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

const char* const kPrompt = "请按任意键退出,如果没有操作，5分钟后自动退出";

namespace fs = std::filesystem;

std::string programLauncher() {
#ifdef SHOPMIRROR_LAUNCHER
  return SHOPMIRROR_LAUNCHER;
#else
  return {};
#endif
}

std::string pathAsProgramSees(const fs::path& p) {
  if (!underWine()) return p.string();
  std::string s = "Z:" + fs::absolute(p).lexically_normal().string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string invokedAs(const fs::path& exe) {
  return programLauncher().empty() ? "./" + exe.filename().string() : pathAsProgramSees(exe);
}

namespace {
std::atomic<int> counter{0};

fs::path scratchRoot() {
  // Under the test's working directory (the build tree), never under the temporary directory.
  fs::path root = fs::current_path() / "scratch";
  fs::create_directories(root);
  return root;
}
}  // namespace

ScratchDir::ScratchDir(const std::string& name) {
  std::string tag = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  path_ = scratchRoot() / ("run-" + tag);
  tmp_ = scratchRoot() / ("tmp-" + tag);
  fs::remove_all(path_);
  fs::remove_all(tmp_);
  fs::create_directories(path_);
  fs::create_directories(tmp_);
}

ScratchDir::ScratchDir(const std::string& name, const std::string& folderName) : ScratchDir(name) {
  outer_ = path_;
  path_ = outer_ / fs::u8path(folderName);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // A failed test leaves its folder (the program, its files, logs and the market's record) for a
  // look; KEEP_SCRATCH keeps every one.
  if (::testing::Test::HasFailure() || std::getenv("KEEP_SCRATCH") != nullptr) {
    std::fprintf(stderr, "scratch folder kept: %s\n", path_.string().c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(outer_.empty() ? path_ : outer_, ec);
  fs::remove_all(tmp_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& content) const {
  fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(path_ / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool ScratchDir::exists(const std::string& name) const { return fs::exists(path_ / name); }

fs::path ScratchDir::copyBinary(const std::string& from, const std::string& name) const {
  fs::path to = path_ / (name.empty() ? fs::path(from).filename() : fs::u8path(name));
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  return to;
}

bool RunResult::prompted() const { return out.find(kPrompt) != std::string::npos; }

void Child::type(const std::string& text) const {
  if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
}

void Child::pressEnter() const { type(terminal_ && !programLauncher().empty() ? "\r" : "\n"); }

void Child::endInput() {
  if (input_ >= 0 && !terminal_) ::close(input_);
  input_ = -1;
}

void Child::signal(int sig) const { ::kill(pid_, sig); }

RunResult runProgram(const fs::path& binary, const RunOptions& opts) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int inPipe[2] = {-1, -1};
  if (!opts.stdinIsTerminal && opts.stdinIsPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int master = -1, slave = -1;
  if (opts.stdinIsTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty");

  // The environment is prepared before fork: the child only execs.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& u : opts.unsetEnv) env.erase(u);
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::string launcher = programLauncher();  // empty: the binary is started directly
  if (!launcher.empty()) {
    // Wine: the test run's prefix (made once by the wine_prefix fixture), no X display, no
    // debugging chatter on standard error.
#ifdef SHOPMIRROR_WINEPREFIX
    if (env.count("WINEPREFIX") == 0) env["WINEPREFIX"] = SHOPMIRROR_WINEPREFIX;
#endif
    env["WINEDEBUG"] = "-all";
    // Unix names (the program's path, its arguments) are UTF-8 to Wine, whatever the caller's locale.
    env["LC_ALL"] = "C.UTF-8";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings;
  std::string exe = binary.string();
  if (launcher.empty()) {
    argStrings.push_back(opts.argv0.empty() ? "./" + binary.filename().string() : opts.argv0);
  } else {
    // The launcher (a path, or a name looked up on PATH) names the program by its full path.
    exe.clear();
    if (launcher.find('/') != std::string::npos) {
      exe = launcher;
    } else {
      std::stringstream path(env.count("PATH") != 0 ? env["PATH"] : "/usr/local/bin:/usr/bin:/bin");
      for (std::string dir; exe.empty() && std::getline(path, dir, ':');) {
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / launcher;
        if (::access(candidate.c_str(), X_OK) == 0) exe = candidate.string();
      }
    }
    if (exe.empty()) throw std::runtime_error("launcher not found: " + launcher);
    argStrings.push_back(launcher);
    argStrings.push_back(fs::absolute(binary).string());
  }
  argStrings.insert(argStrings.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string cwd = (opts.cwd.empty() ? binary.parent_path() : opts.cwd).string();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::setsid();
    int in = opts.stdinIsTerminal ? slave : inPipe[0] >= 0 ? inPipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Wine maps far more address space than the program it runs: a limit there measures Wine.
    if (opts.addressSpaceLimit > 0 && launcher.empty()) {
      rlimit lim{opts.addressSpaceLimit, opts.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(127);
    }
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (slave >= 0) ::close(slave);
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  // A test that writes to a program that has ended must fail its check, not die of SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  Child child(pid, inPipe[1] >= 0 ? inPipe[1] : master, master >= 0);
  bool watching = static_cast<bool>(opts.watch);
  std::size_t watchedSize = 0;

  RunResult r;
  bool answered = false;
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + opts.safetyLimit;
  bool drainTerminal = !launcher.empty() && master >= 0;
  bool pressEnterAgain = false;
  bool killSent = false;  // the kill that killAfter asks for
  auto nextEnter = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    // Wine's console writes its own control sequences to the terminal: read and drop them, so that
    // a full terminal buffer never blocks the program.
    if (drainTerminal && master >= 0) fds[2].fd = master;
    int n = ::poll(fds, 3, 200);
    if (n < 0 && errno != EINTR) break;
    char buf[65536];
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      if (::read(master, buf, sizeof buf) <= 0) drainTerminal = false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
      if (k <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(k));
      }
    }
    if (watching && r.out.size() != watchedSize) {
      watchedSize = r.out.size();
      if (opts.watch(r.out, child)) watching = false;
    }
    if (!answered && master >= 0 && r.prompted()) {
      answered = true;
      if (opts.closeTerminalOnPrompt) {
        ::close(master);
        master = -1;
      } else if (opts.answerPrompt) {
        if (launcher.empty()) {
          (void)!::write(master, "\n", 1);
        } else {
          // Wine's console reads the terminal raw and takes only a carriage return for Enter, and
          // drops what arrives before the program's read is under way: Enter again every half
          // second until the program ends.
          pressEnterAgain = true;
        }
      }
    }
    if (!opts.killAfter.empty() && !killSent && r.out.find(opts.killAfter) != std::string::npos) {
      std::this_thread::sleep_for(opts.killDelay);
      ::kill(pid, SIGKILL);
      killSent = true;
    }
    if (pressEnterAgain && master >= 0 && std::chrono::steady_clock::now() >= nextEnter) {
      (void)!::write(master, "\r", 1);
      nextEnter = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      r.killed = true;
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (WIFSIGNALED(status) && !killSent) {
    std::fprintf(stderr, "the program was ended by signal %d (%s)%s\n", r.signal, ::strsignal(r.signal),
                 r.killed ? " at the safety limit" : "");
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (master >= 0) ::close(master);
  child.endInput();  // the pipe's end, unless the test closed it
  return r;
}

std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace testsupport

/*
 * Runs a fake market program as a child process and talks to it through files in one folder. The
 * constructor writes the scenario, forks, and waits for the port file, from which it forms the
 * origin that env() hands to the program under test. The other accessors reread the child's files
 * on each call, so they show what has been written so far. The destructor ends the child and waits
 * for it.
 */
#include "market_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
// A file that does not exist reads as an empty string, so callers need no separate check.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string lower(std::string s) {
  // The unsigned char cast is required: tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return {};
}

FakeMarketProcess::FakeMarketProcess(const std::string& binary, const fs::path& folder, const std::string& scenario)
    : folder_(folder) {
  fs::create_directories(folder_);
  {
    std::ofstream f(folder_ / "scenario.json", std::ios::binary | std::ios::trunc);
    f << scenario;
  }
  // Leftovers of an earlier run in the same folder have to go: an old port file would end the wait
  // below at once with a stale port. state.json is not removed, so it carries over.
  fs::remove(folder_ / "port");
  fs::remove(folder_ / "requests.jsonl");
  fs::remove(folder_ / "plain.bin");
  std::vector<std::string> args = {binary,
                                   "--scenario",
                                   (folder_ / "scenario.json").string(),
                                   "--state",
                                   (folder_ / "state.json").string(),
                                   "--record",
                                   (folder_ / "requests.jsonl").string(),
                                   "--ca-out",
                                   (folder_ / "ca.pem").string(),
                                   "--port-file",
                                   (folder_ / "port").string(),
                                   "--plain-record",
                                   (folder_ / "plain.bin").string()};
  // Holds pointers into the strings of args, so args must stay alive and unchanged until execv;
  // the closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Built before the fork, so the child has no memory to allocate between fork and exec, which
  // matters if other threads held locks at that moment.
  std::string out = (folder_ / "market.out").string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Standard output and error go to a file whose text is quoted in the exceptions below. If
    // execv fails, the child leaves with 127 and the wait loop reports it as exited.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Bounded wait for the port file (the market writes it once it listens).
  for (int i = 0; i < 600 && !fs::exists(folder_ / "port"); ++i) {
    int status = 0;
    // Checked on each of the up to 600 rounds of 50 ms, about 30 seconds in all, so a child that
    // dies early is reported at once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("fake market exited: " + slurp(out));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string port = slurp(folder_ / "port");
  while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
  if (port.empty()) throw std::runtime_error("fake market did not start: " + slurp(out));
  origin_ = "https://127.0.0.1:" + port;
}

FakeMarketProcess::~FakeMarketProcess() {
  // The test matters because kill with -1 would signal every process the user may signal. Waiting
  // after the signal avoids a zombie and means the child is gone on return.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::map<std::string, std::string> FakeMarketProcess::env() const {
  // All origins lead to the one child. The domains carry no port, and the map is only returned;
  // nothing is set in this process.
  return {{"SHOPMIRROR_BUFF_ORIGIN", origin_},
          {"SHOPMIRROR_UU_API_ORIGIN", origin_},
          {"SHOPMIRROR_UU_USER_ORIGIN", origin_},
          {"SHOPMIRROR_UU_WEB_ORIGIN", origin_},
          {"SHOPMIRROR_BUFF_COOKIE_DOMAIN", "127.0.0.1"},
          {"SHOPMIRROR_UU_DOMAIN", "127.0.0.1"},
          {"SHOPMIRROR_CA_BUNDLE", (folder_ / "ca.pem").string()}};
}

std::vector<RecordedRequest> FakeMarketProcess::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream f(folder_ / "requests.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    // Each line is one JSON object, which the YAML parser can read. Headers are [name, value]
    // pairs, so order and repeats survive. A missing file gives an empty list.
    YAML::Node n = YAML::Load(line);
    RecordedRequest r;
    r.method = n["method"].as<std::string>();
    r.target = n["target"].as<std::string>();
    for (const auto& h : n["headers"]) r.headers.emplace_back(h[0].as<std::string>(), h[1].as<std::string>());
    r.body = n["body"].as<std::string>();
    r.connection = n["connection"].as<int>();
    out.push_back(std::move(r));
  }
  return out;
}

std::string FakeMarketProcess::state() const { return slurp(folder_ / "state.json"); }

std::string FakeMarketProcess::plainTraffic() const { return slurp(folder_ / "plain.bin"); }

}  // namespace testsupport

// The fake market as a separate process, for end-to-end tests of the real binary.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first TLS connection the market accepted, 2 for the next, ...
  std::string header(const std::string& name) const;  // first value, name without regard to case
};

class FakeMarketProcess {
 public:
  // Starts `binary` with the scenario in `folder` (which must exist) and waits for its port.
  FakeMarketProcess(const std::string& binary, const std::filesystem::path& folder, const std::string& scenario);
  ~FakeMarketProcess();
  FakeMarketProcess(const FakeMarketProcess&) = delete;
  FakeMarketProcess& operator=(const FakeMarketProcess&) = delete;

  std::string origin() const { return origin_; }
  // The deployment environment that points the program at this market.
  std::map<std::string, std::string> env() const;
  std::vector<RecordedRequest> requests() const;
  // The market's state after the run, in the scenario format.
  std::string state() const;
  // Every byte that reached the market's plain-HTTP listener (a redirect's "{plain}" target).
  std::string plainTraffic() const;

 private:
  std::filesystem::path folder_;
  std::string origin_;
  int pid_ = -1;
};

}  // namespace testsupport

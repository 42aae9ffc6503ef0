// A local CONNECT proxy for tests: plain HTTP on 127.0.0.1, an ephemeral port, one thread per
// connection. It records each tunnel asked for (the CONNECT target as sent, and any
// Proxy-Authorization), and opens it to 127.0.0.1 at the target's port, whatever host the target
// names: a test never reaches another address. With a user and password required, a tunnel without
// them gets 407.
//
//   testsupport::ConnectProxy proxy;
//   proxy.start();
//   ... "proxy: " + proxy.url() in config.txt ...
//   EXPECT_EQ(proxy.tunnels().size(), 1u);
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct Tunnel {
  std::string target;         // "host:port" as the CONNECT line gave it
  std::string authorization;  // the Proxy-Authorization header, empty when none
  bool opened = false;        // answered 200 and connected to 127.0.0.1
};

class ConnectProxy {
 public:
  ConnectProxy() = default;
  // Tunnels only for this user and password (HTTP Basic); 407 otherwise.
  ConnectProxy(std::string user, std::string password);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  void start();
  // Closes every connection and stops; the destructor does it too.
  void stop();

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::vector<Tunnel> tunnels() const;
  // The tunnels opened to 127.0.0.1:`port`.
  std::size_t tunnelsTo(std::uint16_t port) const;

 private:
  void acceptLoop();
  void serve(int fd);

  std::string requiredAuthorization_;  // "Basic ...", empty: none
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mu_;  // guards everything below
  std::vector<Tunnel> tunnels_;
  std::set<int> openFds_;
  std::vector<std::thread> workers_;
};

// "user:password" in HTTP Basic form: "Basic " and its base64.
std::string basicAuthorization(const std::string& user, const std::string& password);

}  // namespace testsupport

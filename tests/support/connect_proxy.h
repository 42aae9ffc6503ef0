// A local proxy for tests on 127.0.0.1, an ephemeral port, one thread per connection. It speaks
// what its client speaks: HTTP CONNECT in plain HTTP, the same inside TLS once it has certificates
// (an https:// proxy), and SOCKS5 (RFC 1928, with the user and password of RFC 1929). It records
// each tunnel asked for (the target as sent, and the user and password given), and opens it to
// 127.0.0.1 at the target's port, whatever host the target names: a test never reaches another
// address. With a user and password required, a tunnel without them is refused (407 over HTTP, or
// the status set by answerWrongPasswordWith; a failed RFC 1929 step over SOCKS5). A tunnel whose
// port has nothing listening is answered 502 over HTTP, reply 5 (connection refused) over SOCKS5.
//
//   testsupport::ConnectProxy proxy;
//   proxy.start();
//   ... "proxy: " + proxy.url() in config.txt (or proxy.socksUrl()) ...
//   EXPECT_EQ(proxy.tunnels().size(), 1u);
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tls_certs.h"

namespace testsupport {

struct Tunnel {
  std::string target;  // "host:port" as the CONNECT line or the SOCKS5 request gave it
  // The Proxy-Authorization header, empty when none; over SOCKS5 the user and password given, in
  // the same form (basicAuthorization), so that a test compares them one way.
  std::string authorization;
  bool socks = false;   // asked for over SOCKS5
  bool opened = false;  // answered with success and connected to 127.0.0.1
};

class ConnectProxy {
 public:
  ConnectProxy() = default;
  // Tunnels only for this user and password (HTTP Basic, or RFC 1929 over SOCKS5).
  ConnectProxy(std::string user, std::string password);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Before start(): a client that opens with a TLS handshake gets these certificates, and speaks
  // HTTP CONNECT inside it.
  void useTls(TestCertificates certs);
  void start();
  // Closes every connection and stops; the destructor does it too.
  void stop();

  // The HTTP status that refuses a tunnel without the right user and password: 407, or 401 as some
  // proxies answer.
  void answerWrongPasswordWith(int status) { wrongPasswordStatus_ = status; }
  // From now on every tunnel with the right user and password is refused all the same, as a proxy
  // that cannot reach the target answers: over HTTP with `httpStatus` (0: opened as usual), over
  // SOCKS5 with the reply code `socksReply` (0: opened as usual).
  void refuseTunnels(int httpStatus, std::uint8_t socksReply) {
    refuseHttp_ = httpStatus;
    refuseSocks_ = socksReply;
  }

  std::uint16_t port() const { return port_; }
  std::string url() const;       // "http://127.0.0.1:PORT"
  std::string httpsUrl() const;  // "https://127.0.0.1:PORT" (after useTls)
  std::string socksUrl() const;  // "socks5h://127.0.0.1:PORT"
  std::vector<Tunnel> tunnels() const;
  // The tunnels opened to 127.0.0.1:`port`.
  std::size_t tunnelsTo(std::uint16_t port) const;

 private:
  struct Client;
  void acceptLoop();
  void serve(int fd);
  // Answers the request in `client` and returns the upstream connection to relay to, or -1.
  int serveHttp(Client& client);
  int serveSocks(Client& client);
  // Connects to 127.0.0.1:`port` and records `tunnel`; -1 when nothing listens there.
  int openTunnel(Tunnel& tunnel, int port);
  void record(const Tunnel& tunnel);

  std::string user_, password_;        // required when user_ is not empty
  std::string requiredAuthorization_;  // "Basic ...", empty: none
  void* tls_ = nullptr;                // SSL_CTX, set by useTls
  std::atomic<int> wrongPasswordStatus_{407};
  std::atomic<int> refuseHttp_{0};
  std::atomic<int> refuseSocks_{0};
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

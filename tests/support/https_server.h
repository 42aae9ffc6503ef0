// A local HTTPS server for tests: HTTP/1.1 over TLS on 127.0.0.1, an ephemeral port, a throwaway
// CA made at start. Each request goes to a handler that scripts the reply; the server records every
// request (method, target, headers as received and in order, body) and counts TLS connections.
//
//   testsupport::TestServer srv;
//   srv.onRequest([](const testsupport::Request& req, testsupport::Response& res) {
//     res.status = req.index == 0 ? 500 : 200;
//     res.body = "{}";
//   });
//   srv.start();
//   SessionOptions options;
//   options.caBundle = srv.caFile();  // a session made with these trusts the server
//   ... call srv.origin() + "/path" ...
//   EXPECT_EQ(srv.requests().size(), 2u);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tls_certs.h"

namespace testsupport {

struct Request {
  std::string method;
  std::string target;                                        // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;  // names as received, in order
  std::string body;
  int index = 0;       // 0 for the first request the server received, counted over all connections
  int connection = 0;  // 1 for the first TLS connection the server accepted, 2 for the next, ...

  // The first value of a header, its name compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
  std::vector<std::string> headerNames() const;
};

struct Response {
  // How the reply goes on the wire.
  enum class Wire {
    Normal,
    Gzip,      // the body gzip-compressed, with "Content-Encoding: gzip"
    Truncate,  // the full length announced, `truncateAt` bytes of the body sent, then the connection closed
    Drop,      // the connection closed without any reply (on a connection the client had reused,
               // libcurl sends the request once more on a new one)
    Hang,      // no reply; the connection is held until the server stops
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order; Content-Length is added
  std::string body;
  Wire wire = Wire::Normal;
  std::size_t truncateAt = 0;

  Response& header(std::string name, std::string value);
  // A redirect to `location` with the given status (301, 302, 303, 307 or 308).
  Response& redirect(std::string location, int code = 302);
};

class TestServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  TestServer();  // with fresh certificates
  explicit TestServer(TestCertificates certs);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The handler for every request (calls are serialised); without one every reply is 200, empty.
  void onRequest(Handler handler);
  // Binds 127.0.0.1 (`port` 0: an ephemeral port) and serves in background threads.
  void start(std::uint16_t port = 0);
  // Closes every connection and stops; the destructor does it too.
  void stop();

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  // Every request so far; a request is recorded before its handler runs.
  std::vector<Request> requests() const;
  int connectionCount() const { return connections_.load(); }  // TLS handshakes completed
  // Waits until the client has ended `n` connections in all (ones the server did not end itself);
  // false when that has not happened within `limit`, a safety net for a client that keeps them open.
  bool waitForClientCloses(int n, std::chrono::seconds limit = std::chrono::seconds(30));
  // The next `n` TCP connections are closed at once, before any TLS handshake.
  void failNextConnections(int n) { failNext_ = n; }

  // The CA certificate (PEM) in a file of its own, for the client to trust.
  const std::string& caFile() const { return caFile_; }
  const TestCertificates& certificates() const { return certs_; }

 private:
  struct Conn;
  void acceptLoop();
  void serve(int fd);
  void reapFinished();

  TestCertificates certs_;
  std::string caFile_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> failNext_{0};

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable stopped_;
  std::condition_variable clientClosed_;
  int clientCloses_ = 0;
  Handler handler_;
  std::vector<Request> requests_;
  std::set<int> openFds_;
  std::vector<std::unique_ptr<Conn>> conns_;

  std::mutex handlerMu_;
};

// `data` as a gzip member (stored blocks, no compression).
std::string gzipStored(std::string_view data);

}  // namespace testsupport

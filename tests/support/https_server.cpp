#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {

// Folds only A-Z and ignores the locale, so header names compare the same on any machine; other
// bytes pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a phrase: 418 goes out as "HTTP/1.1 418 Status".
    default: return "Status";
  }
}

// The CRC-32 that a gzip trailer carries: bits reflected, register started at all ones and
// inverted at the end. The table is built on the first call, and a function-local static makes
// that safe between threads.
std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Lowest byte first, as gzip stores its numbers: 0x1234 in 2 bytes becomes 34 12.
void putLE(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads and writes one TLS connection; a request at a time.
class Wire {
 public:
  explicit Wire(SSL* ssl) : ssl_(ssl) {}

  // One more chunk from the peer; false at the end of the connection.
  bool readMore() {
    char buf[16384];
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Takes one line without its CRLF. Bytes after it stay in pending_ for the next call, since one
  // TLS read may hold several lines or the start of a body. Gives up once more than 1 MiB is
  // buffered with no line end.
  bool readLine(std::string& line) {
    while (true) {
      std::size_t eol = pending_.find("\r\n");
      if (eol != std::string::npos) {
        line = pending_.substr(0, eol);
        pending_.erase(0, eol + 2);
        return true;
      }
      if (pending_.size() > (1u << 20) || !readMore()) return false;
    }
  }

  // Appends to `out` instead of replacing it, which lets the chunks of a body gather in one
  // string.
  bool readExactly(std::size_t n, std::string& out) {
    while (pending_.size() < n)
      if (!readMore()) return false;
    out.append(pending_, 0, n);
    pending_.erase(0, n);
    return true;
  }

  // The next request, or false when the connection ended or the request cannot be read.
  bool readRequest(Request& req) {
    std::string line;
    do {
      if (!readLine(line)) return false;
    } while (line.empty());
    // Splits at the first and the last space: in "GET /a HTTP/1.1" they are at 3 and 6, so the
    // target is the 2 characters from 4. With a single space the two positions coincide and the
    // request is refused.
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t headerBytes = 0;
    while (true) {
      if (!readLine(line)) return false;
      if (line.empty()) break;
      headerBytes += line.size();
      if (headerBytes > (1u << 20)) return false;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) return false;
      req.headers.emplace_back(line.substr(0, colon), std::string(trimOws(std::string_view(line).substr(colon + 1))));
    }
    // Chunked coding is tested first, so a Content-Length sent beside it is ignored.
    if (lower(req.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
      while (true) {
        if (!readLine(line)) return false;
        // The size is hexadecimal and parsing stops at the first other character, so "1a;x" means
        // 26 bytes.
        std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) break;
        // The extra readLine takes the CRLF that follows the chunk data; without it the next size
        // line would read as empty, give 0 and end the body early.
        if (!readExactly(size, req.body) || !readLine(line)) return false;
      }
      // Trailer lines are read and discarded up to the blank line, so that the next request on the
      // connection starts at its own first byte.
      do {
        if (!readLine(line)) return false;
      } while (!line.empty());
    } else if (std::string len = req.header("Content-Length"); !len.empty()) {
      std::size_t n = std::strtoul(len.c_str(), nullptr, 10);
      // The 64 MiB limit is tested before reading, so an oversized length fails without buffering
      // the body.
      if (n > (64u << 20) || !readExactly(n, req.body)) return false;
    }
    return true;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  SSL* ssl_;
  std::string pending_;
};

// ALPN callback. The list is length-prefixed, hence the leading 8 for the eight letters of
// "http/1.1". If the client does not offer that protocol, NOACK lets the handshake go on with no
// protocol selected.
int selectHttp11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                 void*) {
  // This server speaks HTTP/1.1 only.
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::string Request::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return "";
}

std::vector<std::string> Request::headerValues(std::string_view name) const {
  std::string want = lower(name);
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (lower(n) == want) out.push_back(v);
  return out;
}

std::vector<std::string> Request::headerNames() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

Response& Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response& Response::redirect(std::string location, int code) {
  status = code;
  return header("Location", std::move(location));
}

// Writes a fixed 10-byte header, the data in stored blocks, then the CRC and the length. A stored
// block's length field has 16 bits, so 70000 bytes become blocks of 65535 and 4465, and only the
// second carries the final-block flag. Each length is followed by its complement. Empty data still
// gets one final block of length 0, because the loop tests for the end after writing.
std::string gzipStored(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::string_view rest = data;
  do {
    std::size_t n = std::min<std::size_t>(rest.size(), 65535);
    bool last = n == rest.size();
    out += static_cast<char>(last ? 1 : 0);
    putLE(out, static_cast<std::uint32_t>(n), 2);
    putLE(out, static_cast<std::uint32_t>(~n & 0xFFFF), 2);
    out.append(rest.substr(0, n));
    rest.remove_prefix(n);
    if (last) break;
  } while (true);
  putLE(out, crc32(data), 4);
  putLE(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

struct TestServer::Conn {
  std::thread thread;
  std::atomic<bool> done{false};
};

TestServer::TestServer() : TestServer(makeTestCertificates()) {}

TestServer::TestServer(TestCertificates certs) : certs_(std::move(certs)) {
  caFile_ = writeTempFile("ca", certs_.caPem);
}

TestServer::~TestServer() {
  stop();
  std::error_code ec;
  std::filesystem::remove(caFile_, ec);
}

// Waits for a running handler to finish before replacing it. A handler must therefore not call
// this itself, but it may call requests(), which takes the other mutex.
void TestServer::onRequest(Handler handler) {
  std::lock_guard<std::mutex> lock(handlerMu_);
  handler_ = std::move(handler);
}

std::string TestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<Request> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void TestServer::start(std::uint16_t port) {
  // A peer that goes away must not end the test process on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  auto* ctx = static_cast<SSL_CTX*>(newServerTlsContext(certs_));
  ctx_ = ctx;
  SSL_CTX_set_alpn_select_cb(ctx, &selectHttp11, nullptr);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("test server: socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error(std::string("test server: cannot listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// A second call, or one without a start(), returns at once because the accept thread is not
// joinable. Must not be called from a handler: it would wait for the handler's own thread.
void TestServer::stop() {
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  // Joined first, so no new connection can be added while the existing ones are being closed.
  acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting the socket down wakes a thread blocked in a read. The threads are joined only after
    // mu_ is released, since each needs it to remove its socket from openFds_.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    conns.swap(conns_);
  }
  stopped_.notify_all();
  for (auto& c : conns) c->thread.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  ctx_ = nullptr;
}

// Moves finished connections out under the lock and joins them after it. It runs at each accept,
// so a finished thread may linger until the next connection or stop().
void TestServer::reapFinished() {
  std::vector<std::unique_ptr<Conn>> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

void TestServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms timeout bounds how long stop() waits for this loop to notice stopping_.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reapFinished();
    if (failNext_ > 0) {
      --failNext_;
      linger hard{1, 0};  // a reset, not an orderly close
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      continue;
    }
    // Replies go out as soon as they are written, as a production server's would: without this a
    // reply of several TLS records waits on the client's delayed ACK (Nagle).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<Conn>();
    Conn* c = conn.get();
    // Held from before the socket is registered until the Conn is stored, so stop() and
    // reapFinished() see both or neither. reapFinished() above takes the same mutex and so has to
    // run before this.
    std::lock_guard<std::mutex> lock(mu_);
    openFds_.insert(fd);
    conn->thread = std::thread([this, fd, c] {
      serve(fd);
      {
        // The number leaves openFds_ before the close. Otherwise the system could reuse it and
        // stop() would shut down an unrelated socket.
        std::lock_guard<std::mutex> l(mu_);
        openFds_.erase(fd);
      }
      ::close(fd);
      // Set last, so that a join in reapFinished() has nothing left to wait for but the thread's
      // exit.
      c->done = true;
    });
    conns_.push_back(std::move(conn));
  }
}

// Runs one connection from handshake to TLS close; the caller closes `fd`, as SSL_free leaves a
// socket given by SSL_set_fd open. A failed handshake returns before connections_ is raised, so it
// uses up no connection number.
void TestServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (!ssl) return;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  const int connection = ++connections_;
  Wire wire(ssl);
  bool orderly = true;
  while (!stopping_) {
    Request req;
    if (!wire.readRequest(req)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!stopping_) ++clientCloses_;
      clientClosed_.notify_all();
      break;
    }
    req.connection = connection;
    {
      // Index and insertion share one lock, so index is the request's position in requests() even
      // when connections run in parallel.
      std::lock_guard<std::mutex> lock(mu_);
      req.index = static_cast<int>(requests_.size());
      requests_.push_back(req);
    }
    Response res;
    {
      std::lock_guard<std::mutex> lock(handlerMu_);
      if (handler_) handler_(req, res);
    }

    if (res.wire == Response::Wire::Drop) {
      orderly = false;
      break;
    }
    if (res.wire == Response::Wire::Hang) {
      std::unique_lock<std::mutex> lock(mu_);
      // stop() sets stopping_ and then takes mu_ before it notifies, so the wake-up cannot fall
      // between this test and the wait.
      stopped_.wait(lock, [this] { return stopping_.load(); });
      orderly = false;
      break;
    }
    std::string body = res.wire == Response::Wire::Gzip ? gzipStored(res.body) : res.body;
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [n, v] : res.headers) {
      head += n + ": " + v + "\r\n";
      if (lower(n) == "content-length") hasLength = true;
    }
    if (res.wire == Response::Wire::Gzip) head += "Content-Encoding: gzip\r\n";
    // A length set by the handler is kept as it is, which lets a test announce a false one.
    if (!hasLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (res.wire == Response::Wire::Truncate) {
      // With a 10-byte body and truncateAt 4, the head says 10 and 4 bytes follow. A truncateAt
      // beyond the body sends all of it.
      wire.write(head + body.substr(0, std::min(res.truncateAt, body.size())));
      break;
    }
    // HEAD gets the length of the body but not the body itself, which the client would take for
    // the start of the next reply.
    if (!wire.write(head + (req.method == "HEAD" ? std::string() : body))) break;
    if (lower(req.header("Connection")) == "close") break;
  }
  // Drop and Hang skip the TLS close notice, so the client sees the connection break off.
  if (orderly) SSL_shutdown(ssl);
  SSL_free(ssl);
}

// `n` is a running total since the server was constructed, not since this call, so closes that
// have already happened count and may satisfy it at once.
bool TestServer::waitForClientCloses(int n, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return clientClosed_.wait_for(lock, limit, [&] { return clientCloses_ >= n; });
}

}  // namespace testsupport

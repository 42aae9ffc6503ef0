#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 401: return "Unauthorized";
    case 407: return "Proxy Authentication Required";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

}  // namespace

// The proxy's client: a TCP connection, or the TLS session on it.
struct ConnectProxy::Client {
  int fd = -1;
  SSL* ssl = nullptr;

  ssize_t read(char* buf, std::size_t size) {
    if (!ssl) return ::recv(fd, buf, size, 0);
    return SSL_read(ssl, buf, static_cast<int>(size));
  }
  bool readExact(std::string& out, std::size_t size) {
    out.assign(size, '\0');
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = read(out.data() + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool write(const std::string& data) {
    if (!ssl) return sendAll(fd, data.data(), data.size());
    return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
  }
  // Copies bytes both ways between this client and `upstream` until either side closes.
  void relay(int upstream) {
    char buf[16384];
    while (true) {
      // TLS may hold bytes already read from the socket that poll cannot see.
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) return;
        if (fds[1].revents != 0) {
          const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
          if (n <= 0 || !write(std::string(buf, static_cast<std::size_t>(n)))) return;
        }
        if (fds[0].revents == 0) continue;
      }
      const ssize_t n = read(buf, sizeof buf);
      if (n <= 0 || !sendAll(upstream, buf, static_cast<std::size_t>(n))) return;
    }
  }
};

std::string basicAuthorization(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

ConnectProxy::ConnectProxy(std::string user, std::string password)
    : user_(std::move(user)),
      password_(std::move(password)),
      requiredAuthorization_(basicAuthorization(user_, password_)) {}

ConnectProxy::~ConnectProxy() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void ConnectProxy::useTls(TestCertificates certs) {
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = newServerTlsContext(certs);
}

void ConnectProxy::start() {
  // A client that goes away must not end the test process on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    throw std::runtime_error("connect proxy: cannot listen on 127.0.0.1");
  port_ = ntohs(at.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void ConnectProxy::stop() {
  if (stopping_.exchange(true)) return;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(mu_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string ConnectProxy::httpsUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string ConnectProxy::socksUrl() const { return "socks5h://127.0.0.1:" + std::to_string(port_); }

std::vector<Tunnel> ConnectProxy::tunnels() const {
  std::lock_guard<std::mutex> hold(mu_);
  return tunnels_;
}

std::size_t ConnectProxy::tunnelsTo(std::uint16_t port) const {
  const std::string suffix = ":" + std::to_string(port);
  std::size_t n = 0;
  for (const Tunnel& t : tunnels())
    if (t.opened && t.target.size() > suffix.size() &&
        t.target.compare(t.target.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++n;
  return n;
}

void ConnectProxy::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> hold(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ConnectProxy::record(const Tunnel& tunnel) {
  std::lock_guard<std::mutex> hold(mu_);
  tunnels_.push_back(tunnel);
}

int ConnectProxy::openTunnel(Tunnel& tunnel, int port) {
  int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  {
    // Once stop() has shut the open connections, no new one may start.
    std::lock_guard<std::mutex> hold(mu_);
    if (stopping_) {
      ::close(upstream);
      upstream = -1;
    } else if (upstream >= 0) {
      openFds_.insert(upstream);
    }
  }
  tunnel.opened = port > 0 && upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  record(tunnel);
  if (tunnel.opened || upstream < 0) return tunnel.opened ? upstream : -1;
  std::lock_guard<std::mutex> hold(mu_);
  openFds_.erase(upstream);
  ::close(upstream);
  return -1;
}

void ConnectProxy::serve(int fd) {
  Client client;
  client.fd = fd;
  int upstream = -1;
  // The first byte tells what the client speaks: 5 opens a SOCKS5 greeting, 0x16 a TLS handshake.
  char first = 0;
  if (::recv(fd, &first, 1, MSG_PEEK) == 1) {
    if (first == 0x16 && tls_) {
      client.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
      if (client.ssl) SSL_set_fd(client.ssl, fd);
      if (client.ssl && SSL_accept(client.ssl) == 1) upstream = serveHttp(client);
    } else {
      upstream = first == 0x05 ? serveSocks(client) : serveHttp(client);
    }
    if (upstream >= 0) client.relay(upstream);
  }
  if (client.ssl) SSL_free(client.ssl);
  std::lock_guard<std::mutex> hold(mu_);
  openFds_.erase(fd);
  ::close(fd);
  if (upstream >= 0) {
    openFds_.erase(upstream);
    ::close(upstream);
  }
}

int ConnectProxy::serveHttp(Client& client) {
  // The request head, up to its blank line (a client sends nothing more before the answer).
  std::string head;
  char c;
  while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
    if (client.read(&c, 1) != 1) return -1;
    head += c;
  }
  Tunnel tunnel;
  const std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  if (line.rfind("CONNECT ", 0) != 0) {
    client.write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return -1;
  }
  tunnel.target = line.substr(8, line.find(' ', 8) - 8);
  for (std::size_t at = lineEnd + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    const std::string header = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos && lower(header.substr(0, colon)) == "proxy-authorization")
      tunnel.authorization = header.substr(header.find_first_not_of(' ', colon + 1));
  }
  auto refuse = [&client](int status, const char* extra) {
    client.write("HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n" + extra +
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return -1;
  };
  if (!requiredAuthorization_.empty() && tunnel.authorization != requiredAuthorization_) {
    record(tunnel);
    // Without any user and password it asks for them; a wrong one may get another answer.
    const int status = tunnel.authorization.empty() ? 407 : wrongPasswordStatus_.load();
    return refuse(status, status == 407 ? "Proxy-Authenticate: Basic realm=\"test\"\r\n" : "");
  }
  if (refuseHttp_ != 0) {
    record(tunnel);
    return refuse(refuseHttp_, "");
  }
  const std::size_t portAt = tunnel.target.rfind(':');
  const int upstream =
      openTunnel(tunnel, portAt == std::string::npos ? 0 : std::atoi(tunnel.target.c_str() + portAt + 1));
  if (upstream < 0) return refuse(502, "");
  client.write("HTTP/1.1 200 Connection established\r\n\r\n");
  return upstream;
}

int ConnectProxy::serveSocks(Client& client) {
  Tunnel tunnel;
  tunnel.socks = true;
  // The greeting: version 5 and the methods the client offers; 0 is none, 2 a user and password.
  std::string part;
  if (!client.readExact(part, 2) || part[0] != 5) return -1;
  std::string methods;
  if (!client.readExact(methods, static_cast<unsigned char>(part[1]))) return -1;
  const char method = user_.empty() ? 0 : 2;
  if (methods.find(method) == std::string::npos) {
    record(tunnel);
    client.write(std::string("\x05\xff", 2));
    return -1;
  }
  client.write(std::string{5, method});
  if (method == 2) {
    // RFC 1929: version 1, the user and the password, each after its length.
    std::string user, password, size;
    if (!client.readExact(part, 2) || !client.readExact(user, static_cast<unsigned char>(part[1])) ||
        !client.readExact(size, 1) || !client.readExact(password, static_cast<unsigned char>(size[0])))
      return -1;
    tunnel.authorization = basicAuthorization(user, password);
    const bool right = user == user_ && password == password_;
    client.write(std::string{1, static_cast<char>(right ? 0 : 1)});
    if (!right) {
      record(tunnel);
      return -1;
    }
  }
  // The request: version, command (1: CONNECT), 0, the address type and the address, the port.
  if (!client.readExact(part, 4)) return -1;
  std::string host;
  if (part[3] == 1) {
    std::string a;
    if (!client.readExact(a, 4)) return -1;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, a.data(), text, sizeof text);
    host = text;
  } else if (part[3] == 3) {
    std::string size;
    if (!client.readExact(size, 1) || !client.readExact(host, static_cast<unsigned char>(size[0]))) return -1;
  } else if (part[3] == 4) {
    std::string a;
    if (!client.readExact(a, 16)) return -1;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, a.data(), text, sizeof text);
    host = std::string("[") + text + "]";
  } else {
    return -1;
  }
  std::string portBytes;
  if (!client.readExact(portBytes, 2)) return -1;
  const int port = static_cast<unsigned char>(portBytes[0]) * 256 + static_cast<unsigned char>(portBytes[1]);
  tunnel.target = host + ":" + std::to_string(port);
  auto reply = [&client](int code) {
    return client.write(std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0});
  };
  if (part[1] != 1 || refuseSocks_ != 0) {
    record(tunnel);
    reply(part[1] != 1 ? 7 : refuseSocks_.load());
    return -1;
  }
  const int upstream = openTunnel(tunnel, port);
  reply(upstream < 0 ? 5 : 0);
  return upstream;
}

}  // namespace testsupport

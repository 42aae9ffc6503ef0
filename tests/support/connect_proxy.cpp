#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <stdexcept>

namespace testsupport {

namespace {

bool sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace

std::string basicAuthorization(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

ConnectProxy::ConnectProxy(std::string user, std::string password)
    : requiredAuthorization_(basicAuthorization(user, password)) {}

ConnectProxy::~ConnectProxy() { stop(); }

void ConnectProxy::start() {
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

void ConnectProxy::serve(int fd) {
  int upstream = -1;
  auto finish = [&] {
    std::lock_guard<std::mutex> hold(mu_);
    openFds_.erase(fd);
    ::close(fd);
    if (upstream >= 0) {
      openFds_.erase(upstream);
      ::close(upstream);
    }
  };
  // The request head, up to its blank line (a client sends nothing more before the answer).
  std::string head;
  char c;
  while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return finish();
    head += c;
  }
  Tunnel tunnel;
  const std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  if (line.rfind("CONNECT ", 0) != 0) {
    sendAll(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return finish();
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
  const std::size_t portAt = tunnel.target.rfind(':');
  const int port = portAt == std::string::npos ? 0 : std::atoi(tunnel.target.c_str() + portAt + 1);
  if (!requiredAuthorization_.empty() && tunnel.authorization != requiredAuthorization_) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      tunnels_.push_back(tunnel);
    }
    sendAll(fd,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return finish();
  }
  upstream = ::socket(AF_INET, SOCK_STREAM, 0);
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
  {
    std::lock_guard<std::mutex> hold(mu_);
    tunnels_.push_back(tunnel);
  }
  if (!tunnel.opened) {
    sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return finish();
  }
  if (sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(fd, upstream);
  finish();
}

}  // namespace testsupport

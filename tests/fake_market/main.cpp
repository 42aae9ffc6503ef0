// The fake market program: serves a scenario over HTTPS on 127.0.0.1 until it is stopped.
//
//   fake_market --scenario shop.json [--state state.json] [--record requests.jsonl]
//               [--ca-out ca.pem] [--port-file port.txt] [--certs DIR] [--port N]
//               [--plain-record FILE [--plain-port-file FILE]] [--writes FILE]
//       with --writes, each write it answers appends "WALK OP ITEMS CHANGED" to that file: the walk of
//       Buff's orders it came after, change, sell or offShelf, the items it named, and those whose price
//       it changed (for offShelf: those it took off sale)
//       with --plain-record it also listens for plain HTTP: whatever arrives there is appended to
//       that file, so that a test can see whether anything was ever sent in clear text
//   fake_market --table state.json      the Youpin side of a scenario or state file, as a table
//   fake_market --sample                a sample shop scenario (a few dozen items of every kind)
//   fake_market --bench-shop ORDERS ITEMS MATCHED    a large shop for the benchmark
//   fake_market --rounds-shop LISTINGS ROUNDS PERCENT  a shop of listings whose Buff prices move between
//       rounds (PERCENT of them from the second walk of Buff's orders on), for the rounds benchmark
//   fake_market --sold-shop LISTINGS ROUNDS PERCENT  the same shop, PERCENT of whose Buff orders are sold
//       as each walk from the second on begins, for the rounds benchmark of delistGone
//   fake_market --curl-config requests.jsonl ORIGIN CAFILE  a curl config that replays recorded requests
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "https_server.h"
#include "market.h"
#include "sample.h"

#include <yaml-cpp/yaml.h>

namespace {

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

std::string recordLine(const testsupport::Request& r) {
  using fakemarket::jsonString;
  std::string headers;
  for (const auto& [n, v] : r.headers) {
    if (!headers.empty()) headers += ',';
    headers += "[" + jsonString(n) + "," + jsonString(v) + "]";
  }
  return "{\"method\":" + jsonString(r.method) + ",\"target\":" + jsonString(r.target) + ",\"headers\":[" + headers +
         "],\"body\":" + jsonString(r.body) + ",\"connection\":" + std::to_string(r.connection) + "}\n";
}

// A curl config that sends the recorded requests again, in order, over one connection: the floor
// that the program's own client is measured against.
std::string curlQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string curlConfig(const std::string& records, const std::string& origin, const std::string& ca) {
  std::string out;
  std::istringstream in(records);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    YAML::Node n = YAML::Load(line);
    if (!first) out += "next\n";
    first = false;
    out += "request = " + curlQuote(n["method"].as<std::string>()) + "\n";
    out += "url = " + curlQuote(origin + n["target"].as<std::string>()) + "\n";
    // Every operation after "next" starts from scratch: each one names its settings again.
    out += "output = \"/dev/null\"\n";
    out += "cacert = " + curlQuote(ca) + "\n";
    out += "silent\nshow-error\nfail-with-body\n";
    out += "compressed\n";
    for (const auto& h : n["headers"]) {
      std::string name = h[0].as<std::string>();
      std::string lname = name;
      for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lname == "host" || lname == "content-length" || lname == "accept-encoding") continue;
      out += "header = " + curlQuote(name + ": " + h[1].as<std::string>()) + "\n";
    }
    std::string body = n["body"].as<std::string>();
    if (!body.empty()) out += "data-binary = " + curlQuote(body) + "\n";
  }
  return out;
}

// A plain-HTTP listener on 127.0.0.1. Whatever a client sends is appended to `recordPath`; each
// connection gets one small reply and is closed. Its port is returned.
int startPlainListener(const std::string& recordPath) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("plain listener");
  std::thread([fd, recordPath] {
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string got;
      char buf[4096];
      while (got.size() < (1 << 20) && got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::ofstream f(recordPath, std::ios::binary | std::ios::app);
        f << got;
      }
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)!::send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }).detach();
  return ntohs(a.sin_port);
}

int usage() {
  std::cerr << "usage: fake_market --scenario FILE [--state FILE] [--record FILE] [--ca-out FILE] "
               "[--port-file FILE] [--certs DIR] [--port N] | --table FILE | --sample\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenarioPath, statePath, recordPath, caOut, portFile, certDir, plainRecord, plainPortFile, writesPath;
  int port = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      if (a == "--sample") {
        std::cout << fakemarket::sampleScenario();
        return 0;
      }
      if (a == "--bench-shop") {
        int orders = std::stoi(next()), items = std::stoi(next()), matched = std::stoi(next());
        std::cout << fakemarket::benchScenario(orders, items, matched);
        return 0;
      }
      if (a == "--rounds-shop") {
        int listings = std::stoi(next()), rounds = std::stoi(next()), percent = std::stoi(next());
        std::cout << fakemarket::roundsScenario(listings, rounds, percent);
        return 0;
      }
      if (a == "--sold-shop") {
        int listings = std::stoi(next()), rounds = std::stoi(next()), percent = std::stoi(next());
        std::cout << fakemarket::soldScenario(listings, rounds, percent);
        return 0;
      }
      if (a == "--curl-config") {
        std::string records = next(), origin = next(), ca = next();
        std::cout << curlConfig(readAll(records), origin, ca);
        return 0;
      }
      if (a == "--table") {
        std::cout << fakemarket::youpinTable(fakemarket::loadScenario(readAll(next())));
        return 0;
      }
      if (a == "--scenario")
        scenarioPath = next();
      else if (a == "--state")
        statePath = next();
      else if (a == "--record")
        recordPath = next();
      else if (a == "--ca-out")
        caOut = next();
      else if (a == "--port-file")
        portFile = next();
      else if (a == "--certs")
        certDir = next();
      else if (a == "--port")
        port = std::stoi(next());
      else if (a == "--plain-record")
        plainRecord = next();
      else if (a == "--plain-port-file")
        plainPortFile = next();
      else if (a == "--writes")
        writesPath = next();
      else
        return usage();
    }
    if (scenarioPath.empty()) return usage();

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fakemarket::Market market(fakemarket::loadScenario(readAll(scenarioPath)));
    TestCertificates certs;
    if (!certDir.empty()) {
      certs.caPem = readAll(certDir + "/ca.pem");
      certs.certPem = readAll(certDir + "/cert.pem");
      certs.keyPem = readAll(certDir + "/key.pem");
    } else {
      certs = makeTestCertificates();
    }
    if (!plainRecord.empty()) {
      const int plainPort = startPlainListener(plainRecord);
      market.setPlainOrigin("http://127.0.0.1:" + std::to_string(plainPort));
      if (!plainPortFile.empty()) writeAll(plainPortFile, std::to_string(plainPort) + "\n");
    }
    testsupport::TestServer server(certs);
    if (!caOut.empty()) writeAll(caOut, certs.caPem);
    if (!statePath.empty()) writeAll(statePath, fakemarket::saveScenario(market.state()));
    std::ofstream record;
    if (!recordPath.empty()) record.open(recordPath, std::ios::binary | std::ios::app);
    std::ofstream writes;
    if (!writesPath.empty()) writes.open(writesPath, std::ios::binary | std::ios::app);

    server.onRequest([&](const testsupport::Request& req, testsupport::Response& res) {
      if (record.is_open()) {
        record << recordLine(req);
        record.flush();
      }
      fakemarket::Request r;
      r.method = req.method;
      r.target = req.target;
      for (const auto& [n, v] : req.headers) {
        std::string lower = n;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace(lower, v);
      }
      r.body = req.body;
      fakemarket::Reply rep = market.handle(r);
      if (writes.is_open() && market.lastWrite()) {
        const fakemarket::WriteEffect& w = *market.lastWrite();
        writes << w.walk << ' ' << w.op << ' ' << w.items << ' ' << w.changed << '\n';
        writes.flush();
      }
      if (rep.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rep.delayMs));
      if (rep.drop) {
        res.wire = testsupport::Response::Wire::Drop;
        return;
      }
      if (rep.hang) {
        res.wire = testsupport::Response::Wire::Hang;
        return;
      }
      res.status = rep.status;
      res.body = rep.body;
      res.header("Content-Type", rep.contentType);
      if (rep.gzipEncoded) res.header("Content-Encoding", "gzip");
      if (!rep.location.empty()) res.header("Location", rep.location);
      if (!rep.retryAfter.empty()) res.header("Retry-After", rep.retryAfter);
      if (!statePath.empty() && (r.method == "PUT" || r.method == "POST"))
        writeAll(statePath, fakemarket::saveScenario(market.state()));
    });
    server.start(static_cast<std::uint16_t>(port));
    if (!portFile.empty()) writeAll(portFile, std::to_string(server.port()) + "\n");
    std::cout << "listening on " << server.origin() << std::endl;

    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fake_market: " << e.what() << "\n";
    return 1;
  }
}

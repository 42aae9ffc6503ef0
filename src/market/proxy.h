// The proxy that config.txt may name for every request of this folder (both markets and the
// notifications): its address read from the seller's text, its user and password kept apart from
// the address, so that what is shown and logged never holds them.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

struct Proxy {
  std::string scheme;  // "http", "https" or "socks5h"; empty: no proxy at all (config.txt's proxy: "")
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // as written, or the scheme's usual one (80, 443, 1080)
  std::string user;    // percent-decoded; empty: the proxy asks for none
  std::string password;

  bool direct() const { return scheme.empty(); }
  // "scheme://host:port": the proxy without its user and password.
  std::string address() const;
  // "host:port" ("[v6]:port"), as the console and the log name the proxy.
  std::string hostPort() const;
};

// Reads "scheme://[user[:password]@]host[:port][/]". The reason (Chinese) when the text cannot be
// used never holds the user or the password.
tl::expected<Proxy, std::string> parseProxy(std::string_view text);

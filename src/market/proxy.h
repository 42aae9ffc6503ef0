// The proxy that config.txt may name for every request of this folder (both markets and the
// notifications): its address read from the seller's text, its user and password kept apart from
// the address, so that what is shown and logged never holds them. And the rule by which NO_PROXY
// keeps the environment's proxy off a host.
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

// Whether NO_PROXY's value `list` keeps the environment's proxy off `host` (an address's host: an
// IPv6 address without its brackets), as libcurl decides: "*" alone keeps it off every host;
// otherwise each entry (entries are separated by commas or blanks) keeps it off a host name that
// is the entry or ends in "." and the entry (case aside, a leading and a trailing dot of the entry
// and a trailing dot of the name ignored), and off an IP address that the entry names: an IPv4
// entry with an optional /bits names a range.
bool noProxyExempts(std::string_view list, std::string_view host);

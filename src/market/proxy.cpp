#include "market/proxy.h"

#include <optional>

#include <fmt/format.h>

#include "text/text.h"

namespace {

// (No reason quotes the value or a part of it: a mistyped one may hold the password anywhere.)
constexpr const char* kBadPort = "端口无效：应为 1 到 65535 的数字";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string Proxy::address() const { return fmt::format("{}://{}", scheme, hostPort()); }

std::string Proxy::hostPort() const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

tl::expected<Proxy, std::string> parseProxy(std::string_view text) {
  auto refuse = [](std::string why) { return tl::make_unexpected(std::move(why)); };
  const std::string_view given = trimBlanks(text);
  const std::size_t sep = given.find("://");
  if (sep == std::string_view::npos)
    return refuse("应以 http://、https:// 或 socks5h:// 开头，例如 http://127.0.0.1:7890");
  Proxy p;
  p.scheme = asciiLower(given.substr(0, sep));
  if (p.scheme == "socks5") return refuse("socks5:// 会在本机查询市场的域名，请写 socks5h://（由代理查询域名）");
  if (p.scheme != "http" && p.scheme != "https" && p.scheme != "socks5h")
    return refuse("只支持 http://、https:// 和 socks5h:// 代理");
  std::string_view rest = given.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) return refuse("代理地址只能写到端口为止，后面不能有路径");
  // The user and password: everything before the last "@" (a password may hold one).
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    for (char c : userInfo)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
        return refuse("用户名或密码里有空格或控制字符（请写成 %20 这样的形式）");
    const std::size_t colon = userInfo.find(':');
    auto user = percentDecoded(userInfo.substr(0, colon));
    auto password = percentDecoded(colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1));
    if (!user || !password) return refuse("用户名或密码里的 % 后面应是两位十六进制数（特殊字符请写成 %40 这样的形式）");
    if (user->empty()) return refuse("写了密码却没有用户名");
    p.user = std::move(*user);
    p.password = std::move(*password);
  }
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return refuse("IPv6 地址缺少 ]");
    p.host = std::string(rest.substr(1, close - 1));
    for (char c : p.host)
      if (hexValue(c) < 0 && c != ':' && c != '.') return refuse("IPv6 地址无效");
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return refuse("IPv6 地址的 ] 后面只能是 :端口");
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    p.host = std::string(rest.substr(0, colon));
    for (char c : p.host)
      if (!isHostNameChar(c)) return refuse("主机名无效：只能有字母、数字、点和连字符");
    if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    if (colon != std::string_view::npos && portText.empty()) return refuse("冒号后面缺少端口");
  }
  if (p.host.empty()) return refuse("缺少代理的主机名或 IP 地址");
  p.host = asciiLower(p.host);
  if (portText.empty()) {
    p.port = p.scheme == "http" ? 80 : p.scheme == "https" ? 443 : 1080;
  } else {
    int port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9' || port > 65535) return refuse(kBadPort);
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return refuse(kBadPort);
    p.port = port;
  }
  return p;
}

namespace {

bool isEntryBreak(char c) { return c == ',' || c == ' ' || c == '\t'; }

bool entryNamesHost(std::string_view entry, std::string_view host) {
  if (const auto address = parseIpv4(host)) {
    const std::size_t slash = entry.find('/');
    const auto network = parseIpv4(entry.substr(0, slash));
    int bits = 32;
    if (slash != std::string_view::npos) {
      bits = 0;
      for (char c : entry.substr(slash + 1)) {
        if (!isDigit(c) || bits > 32) break;
        bits = bits * 10 + (c - '0');
      }
      if (bits == 0) bits = 32;
    }
    if (!network || bits > 32) return false;
    const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    return (*address & mask) == (*network & mask);
  }
  if (host.find(':') != std::string_view::npos) {
    if (entry.size() > 4 && entry.substr(entry.size() - 4) == "/128") entry.remove_suffix(4);
    return iequals(entry, host);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() == host.size()) return iequals(entry, host);
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         iequals(entry, host.substr(host.size() - entry.size()));
}

}  // namespace

bool noProxyExempts(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && isEntryBreak(list[at])) ++at;
    const std::size_t start = at;
    while (at < list.size() && !isEntryBreak(list[at])) ++at;
    if (at > start && entryNamesHost(list.substr(start, at - start), host)) return true;
  }
  return false;
}

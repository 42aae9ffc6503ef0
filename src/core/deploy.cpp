#include "core/deploy.h"

#include <charconv>

#include <cctype>

#include "core/console.h"
#include "os/platform.h"
#include "text/text.h"

namespace {

// An origin is https://host[:port] with nothing after it.
bool validOrigin(const std::string& s) {
  const std::string scheme = "https://";
  if (s.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = s.substr(scheme.size());
  if (rest.empty()) return false;
  std::size_t colon = rest.rfind(':');
  std::string host = rest;
  if (colon != std::string::npos) {
    std::string port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    if (std::stoi(port) == 0 || std::stoi(port) > 65535) return false;
    host = rest.substr(0, colon);
  }
  if (host.empty()) return false;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-') return false;
  }
  return true;
}

bool validDomain(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-') return false;
  }
  return true;
}

// A setting from the environment: its value when it is set and `valid` takes it, else the default
// (a malformed one says so: `shape` names the form it should have).
std::string setting(const char* var, const char* fallback, bool (*valid)(const std::string&), std::string_view shape) {
  auto v = platform::getEnv(var);
  if (!v || v->empty()) return fallback;
  if (!valid(*v)) {
    sayf("部署设置 {} 格式不对（应为{}），已改用默认值 {}", var, shape, fallback);
    return fallback;
  }
  return *v;
}

std::string origin(const char* var, const char* fallback) {
  return setting(var, fallback, validOrigin, " https://主机[:端口]");
}

std::string domain(const char* var, const char* fallback) { return setting(var, fallback, validDomain, "域名"); }

int hexValue(char c) {
  const int d = digitValue(c);
  return d < 16 ? d : -1;
}

std::optional<std::array<unsigned char, 32>> captureKey() {
  auto v = platform::getEnv("SHOPMIRROR_CSGO_KEY");
  if (!v || v->empty()) return std::nullopt;
  std::array<unsigned char, 32> key{};
  bool ok = v->size() == 64;
  for (std::size_t i = 0; ok && i < 32; ++i) {
    int hi = hexValue((*v)[2 * i]);
    int lo = hexValue((*v)[2 * i + 1]);
    if (hi < 0 || lo < 0)
      ok = false;
    else
      key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  if (!ok) {
    // The value is a secret: never repeated, not even when it is malformed.
    say("部署设置 SHOPMIRROR_CSGO_KEY 格式不对（应为64位十六进制数字），已忽略");
    return std::nullopt;
  }
  return key;
}

}  // namespace

Deployment defaultDeployment() {
  Deployment d;
  d.buffOrigin = SHOPMIRROR_DEFAULT_BUFF_ORIGIN;
  d.buffCookieDomain = SHOPMIRROR_DEFAULT_BUFF_COOKIE_DOMAIN;
  d.uuApiOrigin = SHOPMIRROR_DEFAULT_UU_API_ORIGIN;
  d.uuUserOrigin = SHOPMIRROR_DEFAULT_UU_USER_ORIGIN;
  d.uuWebOrigin = SHOPMIRROR_DEFAULT_UU_WEB_ORIGIN;
  d.uuDomain = SHOPMIRROR_DEFAULT_UU_DOMAIN;
  return d;
}

std::string originHost(const std::string& origin) {
  const std::string scheme = "https://";
  return origin.compare(0, scheme.size(), scheme) == 0 ? origin.substr(scheme.size()) : origin;
}

Deployment readDeployment() {
  Deployment d = defaultDeployment();
  d.buffOrigin = origin("SHOPMIRROR_BUFF_ORIGIN", d.buffOrigin.c_str());
  d.buffCookieDomain = domain("SHOPMIRROR_BUFF_COOKIE_DOMAIN", d.buffCookieDomain.c_str());
  d.uuApiOrigin = origin("SHOPMIRROR_UU_API_ORIGIN", d.uuApiOrigin.c_str());
  d.uuUserOrigin = origin("SHOPMIRROR_UU_USER_ORIGIN", d.uuUserOrigin.c_str());
  d.uuWebOrigin = origin("SHOPMIRROR_UU_WEB_ORIGIN", d.uuWebOrigin.c_str());
  d.uuDomain = domain("SHOPMIRROR_UU_DOMAIN", d.uuDomain.c_str());
  d.csgoKey = captureKey();
  if (auto v = platform::getEnv("SHOPMIRROR_MIN_EVERY_SECONDS"); v && !v->empty()) {
    // Only lower: a test's rounds take seconds, a seller's never less than a minute.
    std::int64_t seconds = 0;
    const auto r = std::from_chars(v->data(), v->data() + v->size(), seconds);
    if (r.ec == std::errc() && r.ptr == v->data() + v->size() && seconds >= 1 && seconds <= d.minEverySeconds)
      d.minEverySeconds = seconds;
    else
      sayf("部署设置 SHOPMIRROR_MIN_EVERY_SECONDS 格式不对（应为1到60之间的整数），已改用默认值 {}", d.minEverySeconds);
  }
  if (auto ca = platform::getEnv("SHOPMIRROR_CA_BUNDLE"); ca && !ca->empty()) {
    if (platform::isRegularFile(*ca)) {
      d.caBundle = *ca;
    } else {
      sayf("部署设置 SHOPMIRROR_CA_BUNDLE 指向的文件不存在: {}，已改用系统根证书", *ca);
    }
  }
  return d;
}

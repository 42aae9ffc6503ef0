// Deployment settings: market origins and domains, the capture key and the trusted roots.
// Read once from the environment at start-up; the origins and domains have build-time defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The shortest time between two rounds that "every" may ask for in a seller's run.
inline constexpr std::int64_t kMinEverySeconds = 60;

// The key of an encrypted capture (*.csgo).
using CaptureKey = std::optional<std::array<unsigned char, 32>>;

struct Deployment {
  std::string buffOrigin;  // https://host[:port]
  std::string buffCookieDomain;
  std::string uuApiOrigin;
  std::string uuUserOrigin;
  std::string uuWebOrigin;
  std::string uuDomain;
  CaptureKey csgoKey;    // absent unless configured
  std::string caBundle;  // PEM file used instead of the system roots; empty for the system roots
  // The shortest time between two rounds that "every" may ask for: 60 s, lowered only by tests.
  std::int64_t minEverySeconds = kMinEverySeconds;
};

// The build-time defaults, with nothing read from the environment (a test's starting point).
Deployment defaultDeployment();
// The settings of this process: the defaults, overridden by the environment; a malformed value is
// said on the console and the default kept. The driver reads them once, at start-up, and hands them on.
Deployment readDeployment();

// The host of an origin, with any port: "https://host:8443" -> "host:8443".
std::string originHost(const std::string& origin);

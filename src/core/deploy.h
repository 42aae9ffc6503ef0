// Deployment settings: market origins and domains, the capture key and the trusted roots.
// Read once from the environment; the origins and domains have build-time defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct Deployment {
  std::string buffOrigin;  // https://host[:port]
  std::string buffHost;    // host part of buffOrigin, with any port
  std::string buffCookieDomain;
  std::string uuApiOrigin;
  std::string uuUserOrigin;
  std::string uuWebOrigin;
  std::string uuDomain;
  std::optional<std::array<unsigned char, 32>> csgoKey;  // absent unless configured
  std::string caBundle;  // PEM file used instead of the system roots; empty for the system roots
  // The shortest time between two rounds that "every" may ask for: 60 s, lowered only by tests.
  std::int64_t minEverySeconds = 60;
};

// The settings of this process (read from the environment on first use).
const Deployment& deployment();
// Reads the settings afresh from the environment (tests change the environment between runs).
void reloadDeployment();

#include "records.h"

#include <cstdint>

#include "keyed_hash.h"

std::size_t AssetHash::operator()(const Asset& a) const noexcept {
  // Every field, each after its length so that no two keys give the same bytes, under the
  // process's random key: the ids come from the markets.
  std::string bytes;
  auto text = [&bytes](const std::string& f) {
    const auto n = static_cast<std::uint32_t>(f.size());
    bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    bytes += f;
  };
  auto number = [&bytes](double d) {
    if (d == 0) d = 0;  // -0.0 equals 0.0, so it must hash alike
    bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
  };
  text(a.AppID);
  text(a.AssetID);
  text(a.ClassID);
  text(a.InstanceID);
  text(a.ContextID);
  number(a.Price);
  number(a.Income);
  text(a.Desc);
  return static_cast<std::size_t>(keyedHash(bytes));
}

#include "run_state.h"

#include <cstdint>
#include <memory>

#include "keyed_hash.h"

namespace {
std::unique_ptr<RunState>& instance() {
  static std::unique_ptr<RunState> s = std::make_unique<RunState>();
  return s;
}
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

RunState& state() { return *instance(); }
void resetState() { instance() = std::make_unique<RunState>(); }

void setCommandLine(int argc, char** argv) {
  args().assign(argv, argv + argc);
}
const std::vector<std::string>& commandLine() { return args(); }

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

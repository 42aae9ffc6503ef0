#include "run_state.h"

#include <memory>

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
  // Combines every field, so that two keys differing in any one of them rarely collide.
  std::size_t h = 0;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  std::hash<std::string> hs;
  std::hash<double> hd;
  mix(hs(a.AppID));
  mix(hs(a.AssetID));
  mix(hs(a.ClassID));
  mix(hs(a.InstanceID));
  mix(hs(a.ContextID));
  mix(hd(a.Price));
  mix(hd(a.Income));
  mix(hs(a.Desc));
  return h;
}

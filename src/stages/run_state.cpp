/*
 * Keeps the process's single run state and its copy of the command line, each created on first
 * use.
 */
#include "stages/run_state.h"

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
void noteOutcome(Outcome o) { state().outcome = worseOf(state().outcome, o); }
// The old state is destroyed here, so references obtained earlier from state() dangle.
void resetState() { instance() = std::make_unique<RunState>(); }

void setCommandLine(int argc, char** argv) { args().assign(argv, argv + argc); }
const std::vector<std::string>& commandLine() { return args(); }

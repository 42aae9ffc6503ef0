// Where the built programs are; the paths are compiled into each test executable.
// A build folder configured with SHOPMIRROR_E2E_PROGRAM (and SHOPMIRROR_E2E_LAUNCHER) runs another
// build of the program, such as the Windows executable under Wine.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {
inline const char* shopmirrorBinary() { return SHOPMIRROR_BINARY; }
#ifdef FAKE_MARKET_BINARY
inline const char* fakeMarketBinary() { return FAKE_MARKET_BINARY; }
#endif

// The program's file name ("shopmirror", "shopmirror.exe") and the suffix an executable has here.
inline std::string programFileName() { return std::filesystem::path(shopmirrorBinary()).filename().string(); }
inline std::string executableSuffix() { return std::filesystem::path(shopmirrorBinary()).extension().string(); }
// The program log as named when the program is started by its full path (a double-click, Wine):
// the program's file name and ".log".
inline std::string programLogName() { return programFileName() + ".log"; }
}  // namespace testsupport

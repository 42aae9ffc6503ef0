#include "core/program_folder.h"

#include "os/platform.h"

namespace {
// The folder --folder named, resolved; empty without the option.
std::string givenFolder;
}  // namespace

void useGivenFolder(std::string resolved) { givenFolder = std::move(resolved); }

tl::expected<std::string, std::string> getCurrentAbPathByExecutable() {
  return platform::executablePath().map(
      [](const std::string& exe) { return platform::resolvePath(platform::dirName(exe)); });
}

std::string getCurrentAbPathByCaller() {
#ifdef SHOPMIRROR_SOURCE_DIR
  return SHOPMIRROR_SOURCE_DIR;
#else
  return {};
#endif
}

bool inTempDir(const std::string& exeDir) {
  const std::string tmp = platform::resolvePath(platform::tempDir());
  return !tmp.empty() && platform::isWithin(exeDir, tmp);
}

std::string getCurrentAbPath() {
  if (!givenFolder.empty()) return givenFolder;
  const std::string dir = getCurrentAbPathByExecutable().value_or(std::string());
  // A development build run from below the temporary directory was most likely started by a build
  // tool from a scratch copy: its files live with the sources.
  if (inTempDir(dir)) return getCurrentAbPathByCaller();
  return dir;
}

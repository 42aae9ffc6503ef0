#include <string>
#include <vector>

#include "driver/run_driver.h"
#include "os/platform.h"

int main(int argc, char** argv) {
  // Every argument as UTF-8 from here on (on Windows, from the wide command line).
  std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& a : args) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  return runDriver(static_cast<int>(args.size()), utf8Argv.data());
}

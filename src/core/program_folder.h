// The program folder: where the program's files (config.txt, the exports, the reports, the log) are
// looked for.
#pragma once

#include <string>

#include <tl/expected.hpp>

// The program directory, computed afresh at every call; the folder given by useGivenFolder once it is
// given.
std::string getCurrentAbPath();
// Makes `resolved` (the folder --folder named, resolved, which start-up has entered) the program
// directory for the rest of the process.
void useGivenFolder(std::string resolved);
// Whether the executable's resolved folder is the system's temporary folder or lies below it
// (whole path components; without regard to case on Windows).
bool inTempDir(const std::string& exeDir);
// The resolved folder of the executable; the system's reason when it cannot report the
// executable's path; empty text when the folder cannot be resolved.
tl::expected<std::string, std::string> getCurrentAbPathByExecutable();
// The source folder the build recorded, or empty text.
std::string getCurrentAbPathByCaller();

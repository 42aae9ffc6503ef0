#include "stages/run.h"

Run::Run(std::time_t start, bool dayFolder) : report(start, dayFolder) {}

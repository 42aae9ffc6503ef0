/*
 * Gives zero for every text, empty included, without reading it.
 */
#include "util.h"

std::int64_t getSuccessCount(std::string_view) { return 0; }

#include "stages.h"

void readConfig() {}

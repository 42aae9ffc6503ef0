#include "stages.h"

void checkBuff() {}

#include "stages.h"

void getBuffOnSell() {}

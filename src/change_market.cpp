#include "stages.h"

void changeMarket() {}

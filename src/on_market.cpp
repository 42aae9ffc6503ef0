/*
 * Defines both stages with empty bodies, so calling them does nothing.
 */
#include "stages.h"

void uuInventory() {}
void onMarket() {}

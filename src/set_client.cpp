/*
 * Defines the setBuffClient stage with an empty body: calling it changes nothing.
 */
#include "stages.h"

void setBuffClient() {}

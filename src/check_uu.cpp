#include "stages.h"

void setUUClient() {}
void checkYoupin() {}
void getKey() {}

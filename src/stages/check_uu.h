// The Youpin side of the account checks: setUUClient fills uuClient from "youpin.txt", checkYoupin
// proves the account fit for listing, getKey fetches the listing key.
#pragma once

#include "market/market_client.h"

void setUUClient();
void checkYoupin();
void getKey();

// The eight headers every Youpin request sends; the Youpin account check sets them before its
// request (origin and referer are uuUserOrigin exactly).
HeaderTable youpinFixedHeaders();

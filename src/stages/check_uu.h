// The Youpin side of the account checks: setUUClient fills uuClient from "youpin.txt", checkYoupin
// proves the account fit for listing, getKey fetches the listing key.
#pragma once

#include <string>

#include "market/market_client.h"

// Fills the Youpin session from "youpin.txt"; returns the token it carries (uuToken).
std::string setUUClient(MarketSession& uuClient);

// The Youpin account behind the session.
struct YoupinAccount {
  std::string uuUserID;
  std::string uuSteamID;
};
// Sets the session's fixed headers and asks Youpin for the account.
YoupinAccount checkYoupin(MarketSession& uuClient);
// Returns the listing key of the account (listingKey).
std::string getKey(MarketSession& uuClient, const std::string& uuUserID);

// The eight headers every Youpin request sends; the Youpin account check sets them before its
// request (origin and referer are uuUserOrigin exactly).
HeaderTable youpinFixedHeaders();

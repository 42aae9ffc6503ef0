// The Youpin side of the account checks: setUUClient fills uuClient from "youpin.txt", checkYoupin
// proves the account fit for listing, getKey fetches the listing key.
#pragma once

#include <string>

#include "core/deploy.h"
#include "market/market_client.h"

// Fills the Youpin session from "youpin.txt", which must name the deployment's Youpin domain; returns
// the token it carries (uuToken).
std::string setUUClient(MarketSession& uuClient, const Deployment& deployment);

// The Youpin account behind the session.
struct YoupinAccount {
  std::string uuUserID;
  std::string uuSteamID;
};
// Sets the session's fixed headers and asks Youpin for the account; a hint names the user site
// (Deployment::uuUserOrigin).
YoupinAccount checkYoupin(MarketSession& uuClient, const std::string& userOrigin);
// Returns the listing key of the account (listingKey).
std::string getKey(MarketSession& uuClient, const std::string& uuUserID);

// The eight headers every Youpin request sends; the Youpin account check sets them before its
// request (origin and referer are `userOrigin`, the user site, exactly).
HeaderTable youpinFixedHeaders(const std::string& userOrigin);

// The Youpin side of the account checks: setUUClient fills uuClient from "youpin.txt", checkYoupin
// proves the account fit for listing, getKey fetches the listing key.
#pragma once

#include <string>

#include "core/deploy.h"
#include "market/market_client.h"

// Fills the Youpin session from "youpin.txt", which must name the deployment's Youpin domain; returns
// the token it carries (uuToken). A verbose console also hears of a missing file, of an export that is
// none, and of one without the token.
std::string setUUClient(MarketSession& uuClient, const Deployment& deployment, bool verbose = false);

// The Youpin account behind the session.
struct YoupinAccount {
  std::string uuUserID;
  std::string uuSteamID;
};
// Sets the session's fixed headers and asks Youpin for the account; a hint names the user site
// (Deployment::uuUserOrigin).
// A verbose console hears of a request that got no reply as a fault of the network.
YoupinAccount checkYoupin(MarketSession& uuClient, const std::string& userOrigin, bool verbose = false);
// Returns the listing key of the account (listingKey).
std::string getKey(MarketSession& uuClient, const std::string& uuUserID, bool verbose = false);

// The eight headers every Youpin request sends; the Youpin account check sets them before its
// request (origin and referer are `userOrigin`, the user site, exactly).
HeaderTable youpinFixedHeaders(const std::string& userOrigin);

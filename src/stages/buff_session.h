// setBuffClient: the Buff session, borrowed from the user's browser through one of three exports in
// the program directory (an encrypted capture *.csgo, "cookies.har", "buff.txt"), and the pieces it
// is made of.
#pragma once

#include <string>
#include <string_view>

#include "core/deploy.h"
#include "market/market_client.h"

// Fills the Buff session from the first export found (a capture read with the deployment's key,
// cookies checked against its cookie domain). A verbose console also hears of the exports passed over,
// of an export that is none, and of a folder without any.
void setBuffClient(MarketSession& buffClient, const Deployment& deployment, bool verbose = false);

// The ten headers a Buff session made from "buff.txt" sends (the referer names `buffOrigin`).
HeaderTable buffFixedHeaders(const std::string& buffOrigin);

// Looks in the program directory for an encrypted capture (the first name in byte order ending in
// ".csgo"); when there is one, decrypts it, fills buffClient from it and answers true.
bool loadCSGO(MarketSession& buffClient, const CaptureKey& key, bool verbose = false);
// The same over a given directory (the program directory in a run).
bool loadCSGOFrom(const std::string& dir, MarketSession& buffClient, const CaptureKey& key, bool verbose = false);
// Fills buffClient from the text of a HAR capture; text without a usable Buff entry adds nothing.
void cookiesHAR(std::string_view text, MarketSession& buffClient);
// Fills buffClient from "buff.txt" in the working directory; stops the run on an empty file or a
// cookie of another site.
void cookiesTXT(MarketSession& buffClient, const std::string& cookieDomain, bool verbose = false);

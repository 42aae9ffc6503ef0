// Filling the two market sessions from the browser's exports, and the fixed header tables.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A header table: names as the browser spells them (the session stores them in canonical form).
using HeaderTable = std::vector<std::pair<std::string, std::string>>;

// The ten headers a Buff session made from "buff.txt" sends (the referer names buffOrigin).
HeaderTable buffFixedHeaders();
// The eight headers every Youpin request sends; the Youpin account check sets them before its
// request (origin and referer are uuUserOrigin exactly).
HeaderTable youpinFixedHeaders();

// Looks in the program directory for an encrypted capture (the first name in byte order ending in
// ".csgo"); when there is one, decrypts it, fills buffClient from it and answers true.
bool loadCSGO();
// The same over a given directory (the program directory in a run).
bool loadCSGOFrom(const std::string& dir);
// Fills buffClient from the text of a HAR capture; text without a usable Buff entry adds nothing.
void cookiesHAR(std::string_view text);
// Fills buffClient from "buff.txt" in the working directory; stops the run on an empty file or a
// cookie of another site.
void cookiesTXT();

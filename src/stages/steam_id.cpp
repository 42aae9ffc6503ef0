#include "stages/steam_id.h"

#include <fmt/format.h>

#include "core/console.h"
#include "run/stop.h"

void checkSteamID(const std::string& buffSteamID, const std::string& uuSteamID) {
  if (buffSteamID == uuSteamID) {
    sayf("buff与悠悠有品 SteamID:{}两者一致", oneLine(buffSteamID));
    return;
  }
  stopSaying(Outcome::SteamIdMismatch,
             fmt::format("buff与悠悠有品 SteamID两者不一致 buff SteamID:{} 悠悠有品SteamID:{}", oneLine(buffSteamID),
                         oneLine(uuSteamID)));
}

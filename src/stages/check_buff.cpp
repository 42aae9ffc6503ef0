// The Buff account check: the imported session must be logged in, the seller settings must be as the
// mirror needs them, and a SteamID, a trade link and a working Steam API key must be bound.
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "market/buff_api.h"
#include "run/stop.h"
#include "stages/account_check.h"
#include "stages/check_buff.h"
#include "text/json_read.h"

namespace {

[[noreturn]] void stopWithProfileHint(const MarketSession& buffClient, std::string_view before,
                                      std::string_view after) {
  stopSaying(Outcome::BuffSetting, fmt::format("{}{}{}{}", before, buffClient.origin(), buff::kProfilePath, after));
}

}  // namespace

std::string checkBuff(MarketSession& buffClient, bool verbose) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string url = buffClient.origin() + buff::userInfoPath(now);
  const MarketReply reply = buffClient.newCall().perform("GET", url);
  const JsonValue root = jsonRoot(reply.body);

  if (readText(root.get(buff::kUserId)).empty())
    stopWithoutAccountId(reply, "buffID is empty",
                         "获取不到账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:",
                         Outcome::BuffUnreachable, Outcome::NeedLoginBuff, "Buff", verbose);

  say(fmt::format("关联的buff账号信息 昵称: {} 手机号: {}", oneLine(readString(root.get(buff::kNickname))),
                  oneLine(readString(root.get(buff::kMobile)))));

  if (readBool(root.get(buff::kAllowBuyerBargain)))
    stopWithProfileHint(buffClient, "允许买家还价功能处于开启状态，建议去", "中关闭");
  if (!readBool(root.get(buff::kForceBuyerSendOffer)))
    stopWithProfileHint(buffClient, "出售限定买家先发报价功能处于关闭状态，建议去", "中开启");

  std::string buffSteamID = readText(root.get(buff::kSteamId));
  if (buffSteamID.empty()) stopWithProfileHint(buffClient, "steamid没有关联，建议去", "中关联");
  if (readText(root.get(buff::kTradeUrl)).empty())
    stopWithProfileHint(buffClient, "steam交易链接没有绑定，建议先去", "中绑定");
  if (readInt(root.get(buff::kSteamApiKeyState)) != buff::kSteamApiKeyOk)
    stopWithProfileHint(buffClient, "steam API状态不正常，建议先去", "中确认");
  return buffSteamID;
}

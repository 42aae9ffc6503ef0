// The Youpin session (borrowed from the browser through "youpin.txt"), the Youpin account check and
// the listing key.
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "core/program_folder.h"
#include "market/market_client.h"
#include "market/request_headers.h"
#include "market/session_import.h"
#include "market/youpin_api.h"
#include "os/platform.h"
#include "run/stop.h"
#include "stages/account_check.h"
#include "stages/check_uu.h"
#include "text/json_read.h"

namespace {

[[noreturn]] void stopWithUserSiteHint(std::string_view before, const std::string& userOrigin) {
  stopSaying(Outcome::YoupinSetting, fmt::format("{}{}/中确认", before, userOrigin));
}

// uuClient repeats an attempt that failed in transport or was answered with 400 or above.
bool repeatYoupinAttempt(const MarketReply& outcome) {
  // A transport error decides alone. Otherwise the optional status is tested before it is read, so
  // an outcome with neither error nor status is not repeated.
  if (outcome.error) return true;
  return outcome.status && *outcome.status >= 400;
}

}  // namespace

HeaderTable youpinFixedHeaders(const std::string& userOrigin) {
  return {
      {"accept", "application/json, text/javascript, */*; q=0.01"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"cache-control", "no-cache"},
      {"pragma", "no-cache"},
      {"apptype", "1"},
      {"origin", userOrigin},
      {"referer", userOrigin},
      {"user-agent", kBrowserUserAgent},
  };
}

std::string setUUClient(MarketSession& uuClient, const Deployment& d, bool verbose) {
  // A missing youpin.txt is said to be missing, not empty.
  if (verbose && !platform::pathExists("youpin.txt")) {
    sayf("没有找到 youpin.txt：{} 里没有这个文件。请登录悠悠有品网页后导出cookies，保存为 youpin.txt 放进这个文件夹",
         getCurrentAbPath());
    if (const std::optional<std::string> line = misnamedExportLine("youpin.txt")) say(*line);
  }
  const std::string text =
      readExportOrStop("youpin.txt", "youpin.txt文件中cookies数据为空，请检查", Outcome::NeedLoginYoupin);
  const std::optional<std::string> notAnExport =
      verbose ? notAnExportLine("youpin.txt", text, "悠悠有品") : std::nullopt;
  if (notAnExport) say(*notAnExport);
  // The only test of where the cookies come from: the file must name the Youpin domain somewhere.
  if (text.find(d.uuDomain) == std::string::npos) {
    stopSaying(Outcome::NeedLoginYoupin, fmt::format("cookies文件不对，请确保在{}/页面上导出cookies", d.uuWebOrigin));
  }

  std::string uuToken;
  for (const ImportedCookie& c : parseYoupinCookieList(text)) {
    if (c.name == "token") uuToken = c.value;
    // Set again after every accepted cookie, so it always carries the latest token.
    uuClient.putHeader("Authorization", "Bearer " + uuToken);
    uuClient.addSessionCookie(c.name, c.value, c.path);
  }

  // Without its token the session is no login, whatever the account check says of it.
  if (verbose && !notAnExport && uuToken.empty())
    say("youpin.txt 里没有名为 token 的cookie，悠悠有品不会认这个登录。请先登录悠悠有品网页，再重新导出cookies");

  uuClient.setRetryPolicy(3, std::chrono::seconds(5), std::chrono::seconds(15), repeatYoupinAttempt);
  return uuToken;
}

YoupinAccount checkYoupin(MarketSession& uuClient, const std::string& userOrigin, bool verbose) {
  for (const auto& [name, value] : youpinFixedHeaders(userOrigin)) uuClient.putHeader(name, value);

  const MarketReply reply = uuClient.newCall().perform("GET", uuClient.origin() + std::string(youpin::kUserInfoPath));
  const JsonValue root = jsonRoot(reply.body);

  const JsonValue userId = root.get(youpin::kUserId);
  YoupinAccount account;
  account.uuUserID = std::to_string(readInt(userId));
  if (readText(userId).empty())
    stopWithoutAccountId(reply, "uuUserID is empty",
                         "获取不到悠悠有品账号ID，或重试执行程序，如果无效，请重新导出cookies，错误消息:",
                         Outcome::YoupinUnreachable, Outcome::NeedLoginYoupin, "悠悠有品", verbose);

  say(fmt::format("关联的悠悠有品账号信息 昵称: {} 手机号: {}", oneLine(readString(root.get(youpin::kNickName))),
                  oneLine(readString(root.get(youpin::kMobile)))));

  account.uuSteamID = readText(root.get(youpin::kSteamId));
  if (account.uuSteamID.empty()) stopWithUserSiteHint("steamID没有关联，建议先去", userOrigin);
  if (readText(root.get(youpin::kTransactionUrl)).empty())
    stopWithUserSiteHint("steam交易链接没有绑定，建议先去", userOrigin);
  if (readString(root.get(youpin::kApiKey)).empty()) stopWithUserSiteHint("steam API状态不正常，建议先去", userOrigin);
  return account;
}

std::string getKey(MarketSession& uuClient, const std::string& uuUserID, bool verbose) {
  const MarketReply reply = uuClient.newCall().perform("GET", uuClient.origin() + youpin::detectionKeyPath(uuUserID));
  if (const std::optional<std::string> line = proxyFailureLine(reply)) stopSaying(Outcome::YoupinUnreachable, *line);
  if (verbose && !reply.status) say(noReplyLine("悠悠有品"));
  if (reply.error) say(*reply.error);
  std::string listingKey = readString(jsonGet(reply.body, youpin::kKey));
  if (listingKey.empty()) {
    stopSaying(reply.error ? Outcome::YoupinUnreachable : Outcome::YoupinSetting, "获取不到key");
  }
  return listingKey;
}

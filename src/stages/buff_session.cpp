// The Buff session: borrowed from the user's browser through one of three exports in the program
// directory, taken in this order: an encrypted capture (*.csgo), "cookies.har", "buff.txt".
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/deploy.h"
#include "core/program_folder.h"
#include "market/buff_api.h"
#include "market/market_client.h"
#include "market/request_headers.h"
#include "market/session_import.h"
#include "os/platform.h"
#include "run/stop.h"
#include "stages/account_check.h"
#include "stages/buff_session.h"

namespace {

// The Buff session's headers, names exactly as the export spells them.
using BuffHeaders = std::map<std::string, std::string>;

void putBuffHeaders(const BuffHeaders& headers, MarketSession& buffClient) {
  for (const auto& [name, value] : headers) buffClient.putHeader(name, value);
}

void addBuffCookies(const std::vector<ImportedCookie>& cookies, MarketSession& buffClient) {
  for (const ImportedCookie& c : cookies) buffClient.addSessionCookie(c.name, c.value, c.path);
}

}  // namespace

HeaderTable buffFixedHeaders(const std::string& buffOrigin) {
  return {
      {"accept", "application/json, text/javascript, */*; q=0.01"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"cache-control", "no-cache"},
      {"pragma", "no-cache"},
      {"referer", buffOrigin + std::string(buff::kRefererPath)},
      {"sec-fetch-dest", "empty"},
      {"sec-fetch-mode", "cors"},
      {"sec-fetch-site", "same-origin"},
      {"user-agent", kBrowserUserAgent},
      {"x-requested-with", "XMLHttpRequest"},
  };
}

void cookiesHAR(std::string_view text, MarketSession& buffClient) {
  HarImport har = parseHarCapture(text, buffClient.origin());
  BuffHeaders headers;
  for (auto& [name, value] : har.headers) headers[name] = std::move(value);
  addBuffCookies(har.cookies, buffClient);
  putBuffHeaders(headers, buffClient);
}

namespace {

// The encrypted captures in `dir`, in byte order of their names.
std::vector<std::string> capturesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : platform::listDir(dir))
    if (name.ends_with(".csgo")) found.push_back(name);
  return found;
}

// For a verbose console: the exports present beside the one read (`used`), which the order passes over.
void sayPassedOver(const std::string& used, const std::vector<std::string>& others) {
  if (others.empty()) return;
  std::string names;
  for (const std::string& name : others) names += (names.empty() ? "" : "、") + name;
  sayf("同时有 {} 和 {}：按顺序只读取 {}，{} 没有用到；要用{}，请把 {} 删除或改名", used, names, used, names,
       others.size() > 1 ? "它们" : "它", used);
}

// `captures` and the exports of `dir` that come after the encrypted captures, in their order.
std::vector<std::string> laterExports(const std::string& dir, std::vector<std::string> captures) {
  for (const char* name : {"cookies.har", "buff.txt"})
    if (platform::pathExists(dir + "/" + name)) captures.emplace_back(name);
  return captures;
}

}  // namespace

bool loadCSGOFrom(const std::string& dir, MarketSession& buffClient, const CaptureKey& key, bool verbose) {
  std::vector<std::string> captures = capturesIn(dir);
  if (captures.empty()) return false;
  const std::string found = captures.front();
  if (verbose) sayPassedOver(found, laterExports(dir, std::vector<std::string>(captures.begin() + 1, captures.end())));

  sayf("读取{}文件\n", found);
  std::string data = readFileOrEmpty(dir + "/" + found);
  if (!key) {
    // Without the key the capture cannot be read; the Buff account check then reports the empty
    // session. The other exports are not tried: the user put this capture here to be used.
    say("未配置加密文件的密钥（部署设置 SHOPMIRROR_CSGO_KEY），无法解密" + found + "，将以空的buff会话继续");
  }
  cookiesHAR(decryptCapture(data, key), buffClient);
  return true;
}

bool loadCSGO(MarketSession& buffClient, const CaptureKey& key, bool verbose) {
  return loadCSGOFrom(getCurrentAbPath(), buffClient, key, verbose);
}

void cookiesTXT(MarketSession& buffClient, const std::string& cookieDomain, bool verbose) {
  const std::string text = readExportOrStop("buff.txt", "buff.txt数据为空，请检查", Outcome::NeedLoginBuff);
  if (verbose)
    if (const std::optional<std::string> line = notAnExportLine("buff.txt", text, "Buff")) say(*line);
  BuffHeaders headers;
  for (auto& [name, value] : buffFixedHeaders(buffClient.origin())) headers[name] = std::move(value);

  BuffCookieImport list = parseBuffCookieList(text, cookieDomain);
  addBuffCookies(list.cookies, buffClient);
  if (list.foreignDomain) {
    stopSaying(Outcome::NeedLoginBuff, "cookies文件不对，请确保在buff页面上导出cookies");
  }
  putBuffHeaders(headers, buffClient);
  say("已读取cookies.txt中的数据");
}

void setBuffClient(MarketSession& buffClient, const Deployment& deployment, bool verbose) {
  if (loadCSGO(buffClient, deployment.csgoKey, verbose)) return;
  if (platform::pathExists("cookies.har")) {
    if (verbose && platform::pathExists("buff.txt")) sayPassedOver("cookies.har", {"buff.txt"});
    cookiesHAR(readFileOrEmpty("cookies.har"), buffClient);
    say("已读取cookies.har中的数据");
    return;
  }
  if (platform::pathExists("buff.txt")) {
    cookiesTXT(buffClient, deployment.buffCookieDomain, verbose);
    return;
  }
  // No export at all: the account check's stop would blame the cookies.
  if (verbose) {
    sayf(
        "没有找到Buff的导出文件：在 {} 里找过 *.csgo、cookies.har 和 "
        "buff.txt，都没有。请登录Buff网页后导出cookies，保存为 buff.txt 放进这个文件夹",
        getCurrentAbPath());
    if (const std::optional<std::string> line = misnamedExportLine("buff.txt")) say(*line);
  }
}

#include "market/notify.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "core/console.h"
#include "core/local_time.h"
#include "market/hmac.h"
#include "os/platform.h"
#include "text/json_read.h"
#include "text/json_write.h"
#include "text/money.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

using namespace std::chrono_literals;

// The services answer in a few hundred bytes; more is a broken or hostile receiver.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The lengths a message's texts are cut to. A WeCom text holds 2048 bytes, a Server酱 title 32
// characters; a stop reason may quote a market's reply.
constexpr std::size_t kMaxOutcomeBytes = 60;
constexpr std::size_t kMaxStopReasonBytes = 400;
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxErrorBytes = 300;
constexpr std::size_t kMaxQuotedBodyBytes = 200;  // a reply body quoted in an error text
constexpr std::size_t kMaxServerChanTitleChars = 32;
// The items the guard began to hold: the first ten at most, each name cut short, and no more of them
// than fit this many bytes together, so that the message keeps within WeCom's size with the longest
// stop reason; the rest are counted.
constexpr std::size_t kMaxHeldNamed = 10;
constexpr std::size_t kMaxHeldNameBytes = 60;
constexpr std::size_t kMaxHeldBytes = 900;

// The first bytes of `text`, at most `maxBytes`, ending on a whole UTF-8 character; "…" when cut.
std::string cut(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t n = utf8Length(text, end);
    if (n == 0) n = 1;
    if (end + n > maxBytes) break;
    end += n;
  }
  return std::string(text.substr(0, end)) + "…";
}

// The first `maxChars` characters of `text`.
std::string firstChars(std::string_view text, std::size_t maxChars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < maxChars; ++chars) {
    std::size_t n = utf8Length(text, end);
    end += n == 0 ? 1 : n;
  }
  return std::string(text.substr(0, end));
}

// A text that may have come from a market or a service, made one clean line.
std::string clean(std::string_view text) { return consoleSafe(oneLine(text)); }

bool isUrlByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && c != '"' && c != '\'' && c != '<' && c != '>';
}

// Every http:// or https:// address in `text` cut to its host: a stop line may name a market's page
// or quote a failed request's address, and a message never carries a whole address.
std::string withoutAddresses(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t schemeEnd = std::string_view::npos;
    for (std::string_view scheme : {"https://", "http://"})
      if (text.size() - i >= scheme.size() && iequals(text.substr(i, scheme.size()), scheme))
        schemeEnd = i + scheme.size();
    if (schemeEnd == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    std::size_t end = schemeEnd;
    while (end < text.size() && isUrlByte(text[end])) ++end;
    std::string_view authority = text.substr(schemeEnd, end - schemeEnd);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out += authority;
    i = end;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = asciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// application/x-www-form-urlencoded, as the services decode it (and Python's quote_plus writes it).
std::string formEncode(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", u);
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view between) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += between;
    out += l;
  }
  return out;
}

// The text of a chat robot's message: the title, then the body.
std::string plainText(const NotifyMessage& m) { return m.title + "\n" + joinLines(m.lines, "\n"); }

void member(std::string& out, std::string_view key, std::string_view text) {
  appendJsonKey(out, key);
  appendJsonString(out, text);
  out += ',';
}
void member(std::string& out, std::string_view key, std::int64_t v) {
  appendJsonKey(out, key);
  appendJsonInt(out, v);
  out += ',';
}

// {"msgtype":"text","text":{"content":...}}: DingTalk's and WeCom's text message.
std::string robotTextBody(const NotifyMessage& m) {
  std::string out = R"({"msgtype":"text","text":{"content":)";
  appendJsonString(out, plainText(m));
  return out + "}}";
}

// Feishu's text message; signed: "timestamp" (seconds, as text) and "sign" before it.
std::string feishuBody(const NotifyTarget& t, const NotifyMessage& m, std::chrono::system_clock::time_point now) {
  std::string out = "{";
  if (!t.secret.empty()) {
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    // 签名校验: the key is "timestamp\nsecret", the message empty.
    member(out, "timestamp", seconds);
    member(out, "sign", base64Encode(hmacSha256(seconds + "\n" + t.secret, "")));
  }
  out += R"("msg_type":"text","content":{"text":)";
  appendJsonString(out, plainText(m));
  return out + "}}";
}

// The generic webhook's body: the texts and the numbers, for a receiver of the seller's own.
std::string webhookBody(const NotifyMessage& m) {
  const RunNotice& n = m.notice;
  std::string out = "{";
  member(out, "title", m.title);
  member(out, "text", joinLines(m.lines, "\n"));
  appendJsonKey(out, "test");
  appendJsonBool(out, m.test);
  out += ',';
  member(out, "exitCode", n.exitCode);
  member(out, "outcome", m.test ? std::string_view("test") : outcomeWord(n.exitCode));
  member(out, "outcomeText", m.test ? std::string("通知测试") : cut(clean(n.outcome), kMaxOutcomeBytes));
  member(out, "buffCount", n.buffCount);
  appendJsonKey(out, "buffValue");
  if (!appendJsonFloat(out, n.buffValue)) out += "null";
  out += ',';
  member(out, "repriced", n.repriced);
  member(out, "listed", n.listed);
  member(out, "failed", n.failed);
  member(out, "heldFloor", n.heldFloor);
  member(out, "heldGuard", n.heldGuard);
  member(out, "heldQuota", n.heldQuota);
  member(out, "notOnBuff", n.notOnBuff);
  if (n.unchanged) member(out, "unchanged", *n.unchanged);
  if (n.delisted) {
    member(out, "delisted", *n.delisted);
    member(out, "delistFailedBatches", n.delistFailedBatches);
    member(out, "delistHeldByValve", n.delistHeldByValve);
    member(out, "delistNotTakenOff", n.delistNotTakenOff);
  }
  member(out, "stopReason", cut(withoutAddresses(clean(n.stopReason)), kMaxStopReasonBytes));
  member(out, "report", cut(clean(n.reportName), kMaxNameBytes));
  appendJsonKey(out, "time");
  appendJsonString(out, n.localTime);
  return out + "}";
}

// The number a reply gives under `key`, when it is a number.
std::optional<std::int64_t> replyCode(const JsonValue& root, std::string_view key) {
  JsonValue v = root.get(key);
  if (v.kind() != JsonValue::Kind::Number) return std::nullopt;
  return readInt(v);
}

// The parts of the address that hold its secret, for scrubbing texts a service sends back: the
// address, its path and query, the query's values, the path's segments (a Feishu hook id, a
// SendKey) and the fragment's secret, the longest first. Short pieces ("send", "robot") are no
// secret and too common to replace.
std::vector<std::string> secretPieces(const NotifyTarget& t) {
  std::vector<std::string> pieces;
  auto add = [&pieces](std::string_view p) {
    if (p.size() >= 8) pieces.emplace_back(p);
  };
  add(t.url);
  add(t.secret);
  std::string_view rest = t.url;
  if (std::size_t s = rest.find("://"); s != std::string_view::npos) rest.remove_prefix(s + 3);
  if (std::size_t slash = rest.find_first_of("/?"); slash != std::string_view::npos) add(rest.substr(slash));
  std::size_t q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  if (std::size_t slash = path.find('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash);
    while (!path.empty()) {
      path.remove_prefix(1);
      std::string_view seg = path.substr(0, path.find('/'));
      add(seg);
      if (seg.ends_with(".send")) add(seg.substr(0, seg.size() - 5));
      path.remove_prefix(seg.size());
    }
  }
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    std::size_t eq = pair.find('=');
    std::string_view value = eq == std::string_view::npos ? pair : pair.substr(eq + 1);
    add(value);
    add(percentDecode(value));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return pieces;
}

std::string redact(std::string text, const NotifyTarget& t) {
  for (const std::string& piece : secretPieces(t)) {
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 3))
      text.replace(at, piece.size(), "***");
  }
  return text;
}

}  // namespace

std::string_view serviceName(NotifyService service) {
  switch (service) {
    case NotifyService::DingTalk: return "钉钉";
    case NotifyService::WeCom: return "企业微信";
    case NotifyService::Feishu: return "飞书";
    case NotifyService::ServerChan: return "Server酱";
    case NotifyService::Webhook: break;
  }
  return "Webhook";
}

tl::expected<NotifyTarget, std::string> parseNotifyTarget(std::string_view address) {
  auto fail = [](std::string why) { return tl::make_unexpected(std::move(why)); };
  for (char c : address) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return fail("地址里有空格、控制字符或中文等非 ASCII 字符");
  }
  const std::size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos || !iequals(address.substr(0, schemeEnd), "https")) {
    if (schemeEnd != std::string_view::npos && iequals(address.substr(0, schemeEnd), "http"))
      return fail("这是 http:// 地址，地址里的密钥会明文发送，只接受 https:// 地址");
    return fail("不是 https:// 开头的地址");
  }
  std::string_view rest = address.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view after = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view hostOnly = authority;
  if (!hostOnly.empty() && hostOnly.front() == '[') {
    std::size_t close = hostOnly.find(']');
    hostOnly = close == std::string_view::npos ? std::string_view() : hostOnly.substr(1, close - 1);
  } else {
    hostOnly = hostOnly.substr(0, hostOnly.find(':'));
  }
  if (hostOnly.empty()) return fail("地址里没有主机名");

  NotifyTarget t;
  t.host = asciiLower(authority);
  const std::size_t hash = after.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : after.substr(hash + 1);
  t.url = std::string(address.substr(0, address.size() - after.size() + std::min(hash, after.size())));
  std::string_view path = after.substr(0, std::min(after.find('?'), hash));

  while (!fragment.empty()) {
    std::string_view pair = fragment.substr(0, fragment.find('&'));
    if (pair.starts_with("secret=")) t.secret = percentDecode(pair.substr(7));
    fragment.remove_prefix(std::min(fragment.size(), pair.size() + 1));
  }

  const std::string_view last = path.substr(path.rfind('/') + 1);
  if (path.ends_with("/robot/send"))
    t.service = NotifyService::DingTalk;
  else if (path.ends_with("/cgi-bin/webhook/send"))
    t.service = NotifyService::WeCom;
  else if (std::size_t h = path.find("/open-apis/bot/v2/hook/");
           h != std::string_view::npos && !last.empty() && path.size() > h + 23)
    t.service = NotifyService::Feishu;
  else if (last.size() > 5 && last.ends_with(".send"))
    t.service = NotifyService::ServerChan;
  else
    t.service = NotifyService::Webhook;
  return t;
}

std::string_view outcomeWord(int exitCode) {
  switch (exitCode) {
    case 0: return "done";
    case 3: return "problems";
    case 4: return "config";
    case 5: return "login";
    case 6: return "setting";
    case 7: return "unreachable";
    case 8: return "busy";
    default: break;
  }
  return "failed";
}

std::string notifyLocalTime() { return formatTime(localTimeOf(std::time(nullptr)), kClockTime); }

namespace {

// `heading` with its count, then the first few of `items` by name and asset id, each on a line.
void nameItems(std::vector<std::string>& lines, std::string_view heading, const std::vector<HeldItem>& items) {
  if (items.empty()) return;
  lines.push_back(fmt::format("{}{}件", heading, items.size()));
  std::size_t named = 0, bytes = 0;
  for (const HeldItem& h : items) {
    if (named == kMaxHeldNamed) break;
    const std::string name = cut(clean(h.name), kMaxHeldNameBytes);
    std::string line =
        name.empty() ? fmt::format("资产ID:{}", h.assetId) : fmt::format("{}（资产ID:{}）", name, h.assetId);
    if (bytes + line.size() > kMaxHeldBytes) break;
    bytes += line.size();
    lines.push_back(std::move(line));
    ++named;
  }
  if (named < items.size()) lines.push_back(fmt::format("等另外{}件", items.size() - named));
}

}  // namespace

NotifyMessage outcomeMessage(const RunNotice& notice) {
  NotifyMessage m;
  m.notice = notice;
  if (m.notice.localTime.empty()) m.notice.localTime = notifyLocalTime();
  m.notice.localTime = cut(clean(m.notice.localTime), kMaxNameBytes);
  const RunNotice& n = m.notice;
  std::string outcome = cut(clean(n.outcome), kMaxOutcomeBytes);
  if (outcome.empty()) outcome = fmt::format("运行结束（退出码{}）", n.exitCode);
  m.title = "shopmirror：" + outcome;
  if (std::string note = cut(clean(n.roundNote), kMaxStopReasonBytes); !note.empty()) m.lines.push_back(note);
  m.lines.push_back(fmt::format("Buff在售：{}件，价值{:.2f}元", n.buffCount, n.buffValue));
  m.lines.push_back(fmt::format("成功：改价{}件，上架{}件；失败{}件", n.repriced, n.listed, n.failed));
  m.lines.push_back(
      fmt::format("未处理：低于最低价格{}件，价格保护{}件，超出数量上限{}件", n.heldFloor, n.heldGuard, n.heldQuota));
  if (!n.newlyHeld.empty()) {
    m.lines.push_back(fmt::format("价格保护新拦下{}件（上次设置的价格→新价格）：", n.newlyHeld.size()));
    std::size_t named = 0, bytes = 0;
    for (const HeldItem& h : n.newlyHeld) {
      if (named == kMaxHeldNamed) break;
      const std::string name = cut(clean(h.name), kMaxHeldNameBytes);
      std::string line =
          name.empty() ? fmt::format("资产ID:{}", h.assetId) : fmt::format("{}（资产ID:{}）", name, h.assetId);
      line += fmt::format("：{}元→{}元，低{}%", shortestPlain(h.lastPrice), shortestPlain(h.newPrice),
                          cut(clean(h.drop), kMaxOutcomeBytes));
      if (bytes + line.size() > kMaxHeldBytes) break;
      bytes += line.size();
      m.lines.push_back(std::move(line));
      ++named;
    }
    if (named < n.newlyHeld.size()) m.lines.push_back(fmt::format("等另外{}件", n.newlyHeld.size() - named));
  }
  if (n.notOnBuff > 0)
    m.lines.push_back(fmt::format("悠悠有品在售、Buff上已不在售：{}件（未处理，详见报告）", n.notOnBuff));
  if (n.unchanged && *n.unchanged > 0) m.lines.push_back(fmt::format("价格未变、未重新改价：{}件", *n.unchanged));
  if (n.delisted) {
    m.lines.push_back(fmt::format("下架Buff上已不在售的饰品：成功{}件，失败{}批", *n.delisted, n.delistFailedBatches));
    if (n.delistHeldByValve > 0)
      m.lines.push_back(fmt::format(
          "一次要下架{}件，太多，本次没有下架（更可能是Buff读取异常），请检查Buff上的在售列表", n.delistHeldByValve));
    if (n.delistNotTakenOff > 0) m.lines.push_back(fmt::format("下架未生效、已再次下架：{}件", n.delistNotTakenOff));
    nameItems(m.lines, "多次下架未生效、不再下架，请到悠悠有品手动下架：", n.delistGivenUp);
  }
  nameItems(m.lines, "悠悠有品在售、Buff上新近不在售（可能已在Buff卖出，小心重复出售）：", n.newlyGone);
  if (std::string why = cut(clean(n.priceMemoryUnread), kMaxStopReasonBytes); !why.empty())
    m.lines.push_back("价格记录无法读取（" + why + "），文件保持原样；本次价格保护没有可比较的价格");
  if (std::string why = cut(clean(n.priceMemoryUnwritten), kMaxStopReasonBytes); !why.empty())
    m.lines.push_back("价格记录无法写入（" + why + "）" +
                      (n.heldMemory > 0 ? fmt::format("，{}件没有发送", n.heldMemory) : std::string()) +
                      "；下次运行的价格保护和onlyChanged可能拿错的价格比较。请腾出磁盘空间，或移走占着 "
                      "state/prices.json.tmp 这个名字的文件或文件夹");
  if (std::string why = cut(clean(n.reportUnwritten), kMaxStopReasonBytes); !why.empty())
    m.lines.push_back("运行报告无法写入（" + why + "），本次没有完整的报告。请腾出磁盘空间，或检查 reports 文件夹");
  if (std::string stop = cut(withoutAddresses(clean(n.stopReason)), kMaxStopReasonBytes); !stop.empty())
    m.lines.push_back("停止原因：" + stop);
  if (std::string report = cut(clean(n.reportName), kMaxNameBytes); !report.empty())
    m.lines.push_back("报告：" + report);
  m.lines.push_back("时间：" + n.localTime);
  m.lines.push_back(fmt::format("退出码：{}", n.exitCode));
  return m;
}

NotifyMessage testMessage(std::string_view localTime) {
  NotifyMessage m;
  m.test = true;
  m.notice.outcome = "通知测试";
  m.notice.localTime = localTime.empty() ? notifyLocalTime() : cut(clean(localTime), kMaxNameBytes);
  m.title = "shopmirror：通知测试";
  m.lines.push_back("这是一条测试消息：收到它，说明这个通知地址设置正确。");
  m.lines.push_back("时间：" + m.notice.localTime);
  return m;
}

NotifyRequest notifyRequest(const NotifyTarget& target, const NotifyMessage& message,
                            std::chrono::system_clock::time_point now) {
  NotifyRequest r;
  r.url = target.url;
  switch (target.service) {
    case NotifyService::DingTalk:
      if (!target.secret.empty()) {
        // 加签: HMAC-SHA256 of "timestamp\nsecret" under the secret, base64, then URL-encoded.
        const std::string ms =
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        const std::string sign = base64Encode(hmacSha256(target.secret, ms + "\n" + target.secret));
        r.url += r.url.find('?') == std::string::npos ? '?' : '&';
        r.url += "timestamp=" + ms + "&sign=" + formEncode(sign);
      }
      r.body = robotTextBody(message);
      break;
    case NotifyService::WeCom: r.body = robotTextBody(message); break;
    case NotifyService::Feishu: r.body = feishuBody(target, message, now); break;
    case NotifyService::ServerChan:
      r.form = true;
      r.body = "title=" + formEncode(firstChars(message.title, kMaxServerChanTitleChars)) +
               "&desp=" + formEncode(joinLines(message.lines, "\n\n"));  // Markdown: a blank line a line
      break;
    case NotifyService::Webhook: r.body = webhookBody(message); break;
  }
  return r;
}

tl::expected<void, std::string> judgeReply(const NotifyTarget& target, const MarketReply& reply) {
  const NotifyService service = target.service;
  // A reply's body as quoted: the address's secrets masked before it is cut, so that no part of a
  // secret survives at the cut.
  auto quoted = [&target, &reply] { return cut(redact(clean(reply.body), target), kMaxQuotedBodyBytes); };
  if (!reply.status) return tl::unexpected(reply.error.value_or("没有收到回复"));
  // A reply that broke off says nothing sure about the delivery.
  if (reply.error) return tl::unexpected(*reply.error);
  const JsonValue root = jsonWhole(reply.body);
  // The service's code and message, where it has them.
  std::string_view codeKey, textKey;
  switch (service) {
    case NotifyService::DingTalk:
    case NotifyService::WeCom:
      codeKey = "errcode";
      textKey = "errmsg";
      break;
    case NotifyService::Feishu:
      codeKey = root.get("code").exists() || !root.get("StatusCode").exists() ? "code" : "StatusCode";
      textKey = codeKey == "code" ? "msg" : "StatusMessage";
      break;
    case NotifyService::ServerChan:
      codeKey = root.get("code").exists() || !root.get("errno").exists() ? "code" : "errno";
      textKey = codeKey == "code" ? "message" : "errmsg";
      break;
    case NotifyService::Webhook: break;
  }
  const std::string serviceText = textKey.empty() ? std::string() : clean(readText(root.get(textKey)));
  const long status = *reply.status;
  if (status < 200 || status > 299) {
    std::string why = fmt::format("HTTP {}", status);
    if (!serviceText.empty())
      why += "：" + serviceText;
    else if (!reply.body.empty())
      why += "：" + quoted();
    return tl::unexpected(why);
  }
  if (codeKey.empty()) return {};
  std::optional<std::int64_t> code = replyCode(root, codeKey);
  if (!code) return tl::unexpected(fmt::format("回复里没有 {}：{}", codeKey, quoted()));
  if (*code != 0) {
    std::string why = fmt::format("{} {}", codeKey, *code);
    if (!serviceText.empty()) why += "：" + serviceText;
    return tl::unexpected(why);
  }
  return {};
}

tl::expected<void, std::string> deliver(const NotifyTarget& target, const NotifyMessage& message,
                                        std::chrono::milliseconds timeLimit, const SessionOptions& session) {
  const NotifyRequest request = notifyRequest(target, message, std::chrono::system_clock::now());
  // A session of its own: no cookie, header or connection of a market's session is shared.
  SessionOptions options;
  options.proxy = session.proxy;
  options.caBundle = session.caBundle;
  MarketSession own(options);
  MarketCall call = own.newCall();
  if (request.form)
    call.setFormText(request.body);
  else
    call.setJsonText(request.body);
  call.oneShot({timeLimit, kMaxReplyBytes});
  return judgeReply(target, call.perform("POST", request.url)).map_error([&target](const std::string& error) {
    return cut(redact(clean(error), target), kMaxErrorBytes);
  });
}

// The in-memory cookie store of one market session: takes the cookies that replies set and hands
// back the ones that match a later request. Never written to disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// Reads an HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT" and the usual variants) as seconds since
// 1970; nullopt when it is not a date.
using CookieDateParser = std::optional<std::int64_t> (*)(std::string_view text);

// Where a reply came from or a request goes: the scheme is "https" or "http", the host is in lower
// case without port or brackets, the path is the address's path ("" counts as "/").
struct CookieAddress {
  bool https = true;
  std::string host;
  std::string path;
};

struct StoredCookie {
  std::string name;
  std::string value;
};

class CookieStore {
 public:
  explicit CookieStore(CookieDateParser parseDate) : parseDate_(parseDate) {}
  // bySeq_ points into entries_: a copy would point into the original.
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // Takes the values of the "Set-Cookie" headers of one reply. A cookie for a public suffix, for
  // a domain that the host does not belong to, too large (cookieFitsSize), or that cannot be read is
  // dropped, leaving a stored cookie of the same name as it was; one that has
  // expired (or has Max-Age 0 or less) removes the stored cookie of the same name, domain and path.
  // A Secure cookie from a plain-HTTP reply is dropped. Past kMaxPerDomain cookies for one domain,
  // or kMaxCookies in all, the oldest go first, as browsers keep theirs.
  void setCookies(const CookieAddress& from, const std::vector<std::string>& setCookieValues, std::int64_t now);

  // The cookies to send to `to`: longer paths first, then the older first.
  std::vector<StoredCookie> cookiesFor(const CookieAddress& to, std::int64_t now);

  std::size_t size() const { return entries_.size(); }

  static constexpr std::size_t kMaxPerDomain = 180;
  static constexpr std::size_t kMaxCookies = 3000;

 private:
  struct Entry {
    std::string name;
    std::string value;
    std::string domain;  // the host itself for a host-only cookie
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    bool persistent = false;
    std::int64_t expires = 0;  // seconds since 1970; meaningful only when persistent
    std::int64_t created = 0;
    std::uint64_t seq = 0;  // creation order among cookies made in the same second
  };

  // (domain, name, path): a cookie's identity, and the order that keeps one domain's cookies together.
  using Key = std::tuple<std::string, std::string, std::string>;
  using Entries = std::map<Key, Entry>;

  void setOne(const CookieAddress& from, std::string_view line, std::int64_t now);
  void erase(Entries::iterator it);
  void evictOverCaps(const std::string& domain);

  CookieDateParser parseDate_;
  Entries entries_;
  std::map<std::uint64_t, Entries::iterator> bySeq_;  // creation order, oldest first
  std::map<std::string, std::size_t> perDomain_;
  std::uint64_t nextSeq_ = 0;
};

// Browsers refuse a cookie whose name and value together pass 4096 bytes, and so does every way a
// cookie gets into a session (a reply's Set-Cookie, the browser exports): within the count caps alone,
// a market could make every request carry 180 cookies of any size. Inline, so that the pure export
// readers (and their fuzz target) use it without the store and its public-suffix list.
inline constexpr std::size_t kMaxCookieBytes = 4096;
inline bool cookieFitsSize(std::string_view name, std::string_view value) {
  return name.size() <= kMaxCookieBytes && value.size() <= kMaxCookieBytes - name.size();
}

// A byte a cookie value may hold: printable ASCII but for the double quote, the semicolon and the
// backslash. A stored cookie is made only of these; a value sent is cut down to them.
inline bool isCookieValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

// A character of an HTTP token (header and cookie names).
bool isHttpTokenChar(unsigned char c);

// True when `domain` is a public suffix ("com", "co.uk", a name without a listed suffix).
bool isPublicSuffix(const std::string& domain);

// Cookie rules: the Set-Cookie grammar as browsers read it, domain and path matching, expiry, the
// Secure attribute and the public-suffix list (libpsl).
#include "market/cookie_store.h"

#include <libpsl.h>

#include "text/text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Ceiling for expiry times. Half the range leaves headroom, so that subtracting the current time
// from it in setOne does not overflow.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 2;

// A cookie value or attribute value: surrounding double quotes taken off (for values), then every
// byte must be one a cookie value may hold.
std::optional<std::string> parseValue(std::string_view raw, bool allowQuotes) {
  // The size test keeps a lone quote from counting as both ends of a pair; it then fails the byte
  // check below.
  if (allowQuotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (char c : raw)
    if (!isCookieValueByte(static_cast<unsigned char>(c))) return std::nullopt;
  return std::string(raw);
}

// True only for a longer name that has a dot right before the suffix: "a.b.c" ends in "b.c" this
// way, "ab.c" does not. Equal names give false, so callers compare those themselves.
bool hasDotSuffix(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s[s.size() - suffix.size() - 1] == '.' &&
         s.substr(s.size() - suffix.size()) == suffix;
}

bool isIpAddress(std::string_view host) {
  return parseIpv4(host).has_value() || host.find(':') != std::string_view::npos;
}

// The directory of a request path: "/a/b/c" -> "/a/b", "/a" -> "/", "" -> "/".
std::string defaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  std::size_t i = path.rfind('/');
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

bool pathMatch(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  // The index is in range: the request path starts with the cookie path and differs from it, so it
  // is longer. The slash test lets "/a" match "/a/b" but not "/ab".
  return (!cookiePath.empty() && cookiePath.back() == '/') || requestPath[cookiePath.size()] == '/';
}

// Loaded once, on first use, and kept for the life of the process. The result can still be null,
// which isPublicSuffix handles.
const psl_ctx_t* suffixList() {
  // The newest of the system's list file and the list built into libpsl.
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* l = psl_latest(nullptr);
    return l ? l : psl_builtin();
  }();
  return list;
}

// Max-Age: a whole number of seconds; a leading zero other than "0" itself makes it unreadable.
std::optional<std::int64_t> parseMaxAge(std::string_view v) {
  if (v.empty()) return std::nullopt;
  bool negative = v.front() == '-';
  std::string_view digits = negative || v.front() == '+' ? v.substr(1) : v;
  // Eighteen digits fit in 64 bits, so the sum below cannot overflow. A longer number is treated
  // as unreadable, not cut down to a maximum.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n != 0 && v.front() == '0') return std::nullopt;
  return negative ? -n : n;
}

}  // namespace

bool isHttpTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool isPublicSuffix(const std::string& domain) {
  const psl_ctx_t* list = suffixList();
  // Without a list, a name without a dot is taken for a top-level domain.
  if (!list) return domain.find('.') == std::string::npos;
  return psl_is_public_suffix(list, domain.c_str()) != 0;
}

void CookieStore::setCookies(const CookieAddress& from, const std::vector<std::string>& setCookieValues,
                             std::int64_t now) {
  // Taken in the given order, so a later value for the same name, domain and path replaces or
  // removes an earlier one.
  for (const std::string& line : setCookieValues) setOne(from, line, now);
}

// Works in three steps: reads the name and value, collects the attributes, then settles domain,
// path and expiry and changes the store. Each refusal returns before the store is touched.
void CookieStore::setOne(const CookieAddress& from, std::string_view line, std::int64_t now) {
  if (from.host.empty()) return;
  line = trimBlanks(line);
  std::size_t semi = line.find(';');
  std::string_view first = trimBlanks(line.substr(0, semi));
  std::size_t eq = first.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = trimBlanks(first.substr(0, eq));
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return isHttpTokenChar(static_cast<unsigned char>(c)); }))
    return;
  std::optional<std::string> value = parseValue(trimBlanks(first.substr(eq + 1)), true);
  if (!value || !cookieFitsSize(name, *value)) return;

  std::string domainAttr, pathAttr;
  bool secure = false;
  std::optional<std::int64_t> maxAge;
  std::optional<std::int64_t> expires;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
  while (!rest.empty()) {
    std::size_t next = rest.find(';');
    std::string_view part = trimBlanks(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    if (part.empty()) continue;
    std::size_t aeq = part.find('=');
    std::optional<std::string> attr = asciiLowerStrict(trimBlanks(part.substr(0, aeq)));
    // An unreadable attribute is skipped by itself and the cookie stays in play; a Domain lost
    // this way leaves the cookie host-only.
    if (!attr) continue;
    std::optional<std::string> val =
        parseValue(aeq == std::string_view::npos ? std::string_view() : trimBlanks(part.substr(aeq + 1)), false);
    if (!val) continue;
    if (*attr == "secure") {
      secure = true;
    } else if (*attr == "domain") {
      domainAttr = *val;
    } else if (*attr == "path") {
      pathAttr = *val;
    } else if (*attr == "max-age") {
      // Zero and negative ages both become -1, the mark for removal tested below. An unreadable
      // Max-Age leaves an earlier readable one in force.
      if (auto secs = parseMaxAge(*val)) maxAge = *secs <= 0 ? -1 : *secs;
    } else if (*attr == "expires") {
      // Unlike Max-Age, a later unreadable date clears an earlier one. Without a parser, Expires
      // has no effect.
      expires = parseDate_ ? parseDate_(*val) : std::nullopt;
    }
  }

  // Only a secure origin may set a Secure cookie: a plain reply could come from anybody.
  if (secure && !from.https) return;

  // Domain: absent gives a host-only cookie; an IP host accepts only itself; a public suffix is
  // refused unless it is the host itself (then the cookie is host-only).
  const std::string& host = from.host;
  std::string domain = host;
  bool hostOnly = true;
  if (!domainAttr.empty()) {
    if (isIpAddress(host)) {
      if (domainAttr != host) return;
    } else {
      std::string_view d = domainAttr;
      // One leading dot is dropped, so ".b.c" and "b.c" mean the same. A lone "." becomes empty
      // and is refused on the next line, before front() and back() could read an empty view.
      if (d.front() == '.') d.remove_prefix(1);
      if (d.empty() || d.front() == '.' || d.back() == '.') return;
      std::optional<std::string> lower = asciiLowerStrict(d);
      if (!lower) return;
      if (isPublicSuffix(*lower)) {
        // When the suffix is the host itself, `domain` and `hostOnly` keep their starting values.
        if (*lower != host) return;
      } else {
        if (*lower != host && !hasDotSuffix(host, *lower)) return;
        domain = *lower;
        hostOnly = false;
      }
    }
  }

  std::string path = (pathAttr.empty() || pathAttr.front() != '/') ? defaultPath(from.path) : pathAttr;

  // Copies domain and path, which are moved into the entry further down.
  Key key{domain, std::string(name), path};
  auto old = entries_.find(key);

  bool remove = false;
  bool persistent = false;
  std::int64_t expiry = 0;
  // Max-Age wins over Expires when both were read.
  if (maxAge) {
    if (*maxAge < 0) {
      remove = true;
    } else {
      persistent = true;
      // Compares by subtraction so that the addition is made only when it stays within the
      // ceiling. With `now` at 1000, Max-Age 60 gives 1060.
      expiry = *maxAge > kMaxSeconds - now ? kMaxSeconds : now + *maxAge;
    }
  } else if (expires) {
    if (*expires <= now) remove = true;
    persistent = true;
    expiry = *expires;
  }
  if (remove) {
    if (old != entries_.end()) erase(old);
    return;
  }

  Entry e;
  e.name = std::string(name);
  e.value = std::move(*value);
  e.domain = std::move(domain);
  e.path = std::move(path);
  e.hostOnly = hostOnly;
  e.secure = secure;
  e.persistent = persistent;
  e.expires = expiry;
  if (old != entries_.end()) {
    // A replaced cookie keeps its place in the sending order.
    e.created = old->second.created;
    e.seq = old->second.seq;
    // Assigning into the existing map node keeps the iterator in bySeq_ valid, and the unchanged
    // seq and domain keep bySeq_ and perDomain_ correct.
    old->second = std::move(e);
    return;
  }
  e.created = now;
  e.seq = nextSeq_++;
  auto it = entries_.emplace(std::move(key), std::move(e)).first;
  // A std::map iterator survives inserts and the erasing of other elements, which lets bySeq_ hold
  // it. The three containers must change together, here and in erase.
  bySeq_.emplace(it->second.seq, it);
  ++perDomain_[it->second.domain];
  evictOverCaps(it->second.domain);
}

void CookieStore::erase(Entries::iterator it) {
  // `it` is a copy, so removing the bySeq_ element it came from does no harm. The entry itself
  // goes last, because its seq and domain are still read through `it`.
  bySeq_.erase(it->second.seq);
  auto count = perDomain_.find(it->second.domain);
  if (count != perDomain_.end() && --count->second == 0) perDomain_.erase(count);
  entries_.erase(it);
}

void CookieStore::evictOverCaps(const std::string& domain) {
  // One removal is enough, since setOne calls this after each single insertion.
  if (auto count = perDomain_.find(domain); count != perDomain_.end() && count->second > kMaxPerDomain) {
    // One domain's cookies sit together in the map: the oldest of them is found among at most
    // kMaxPerDomain + 1 entries, not the whole store.
    const std::string d = domain;
    auto oldest = entries_.end();
    // Empty name and path sort before every real key of the domain, so the walk starts at its
    // first cookie and stops at the next domain.
    for (auto it = entries_.lower_bound(Key{d, "", ""}); it != entries_.end() && std::get<0>(it->first) == d; ++it)
      if (oldest == entries_.end() || it->second.seq < oldest->second.seq) oldest = it;
    if (oldest != entries_.end()) erase(oldest);
  }
  while (entries_.size() > kMaxCookies) erase(bySeq_.begin()->second);
}

// Clears expired cookies from the whole store first, not just those for `to`, so size() can count
// expired ones until this runs. Session cookies do not expire here.
std::vector<StoredCookie> CookieStore::cookiesFor(const CookieAddress& to, std::int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Taken before the erase, which makes `it` unusable.
    auto next = std::next(it);
    if (it->second.persistent && it->second.expires <= now) erase(it);
    it = next;
  }
  std::string_view path = to.path.empty() ? std::string_view("/") : std::string_view(to.path);
  std::vector<const Entry*> picked;
  for (const auto& [key, e] : entries_) {
    // A host-only cookie needs the exact host; one with a Domain of "b.c" also goes to "a.b.c".
    bool domainOk = e.domain == to.host || (!e.hostOnly && hasDotSuffix(to.host, e.domain));
    if (!domainOk || !pathMatch(path, e.path) || (e.secure && !to.https)) continue;
    // The pointers stay good because the store is not changed again before the values are copied
    // out.
    picked.push_back(&e);
  }
  std::sort(picked.begin(), picked.end(), [](const Entry* a, const Entry* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (a->created != b->created) return a->created < b->created;
    // `seq` is unique, so cookies made in the same second still get a fixed order.
    return a->seq < b->seq;
  });
  std::vector<StoredCookie> out;
  out.reserve(picked.size());
  for (const Entry* e : picked) out.push_back({e->name, e->value});
  return out;
}

// Market sessions over libcurl: one easy handle per session, so its connections (and TLS sessions)
// are reused between calls and never shared with the other session. Cookies are our own store,
// fed from the header callback; redirects are our own loop. libcurl's own cookie engine and
// redirect following are off: the first always puts its stored cookies before any given ones,
// the second drops Authorization and Cookie on every change of host, subdomains included.
#include "market/market_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <random>

#include "core/pause.h"
#include "market/cookie_store.h"
#include "market/request_headers.h"
#include "os/platform.h"
#include "text/text.h"

namespace {

using namespace std::chrono_literals;

constexpr int kMaxRedirects = 10;
// The largest reply body taken from a market, after gzip is undone and again after the conversion to
// UTF-8. The largest real page (100 inventory items or Buff orders) is a few hundred KB; anything
// past this is a broken or hostile market, and taking it whole would let the market decide how much
// memory, log and console the program spends.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// The same for the header lines of one reply, interim (1xx) blocks included.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// "GET" -> "Get": the method as error texts name it.
std::string methodWord(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out(1, method.front());
  out += asciiLower(method.substr(1));
  return out;
}

// The parts of an address that cookies and the redirect rule look at.
struct UrlParts {
  bool https = false;
  std::string host;  // lower case, without port, brackets or a trailing dot
  std::string path;
};

std::optional<UrlParts> parseUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* path = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      UrlParts p;
      p.https = iequals(scheme, "https");
      p.host = asciiLower(host);
      if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
        p.host = p.host.substr(1, p.host.size() - 2);
      if (!p.host.empty() && p.host.back() == '.') p.host.pop_back();
      if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) p.path = path;
      out = std::move(p);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(path);
  }
  curl_url_cleanup(u);
  return out;
}

// An address for an error text: a password in it is replaced by "***".
std::string addressForError(const std::string& url) {
  if (url.find('@') == std::string::npos) return url;
  CURLU* u = curl_url();
  if (!u) return url;
  std::string out = url;
  char* password = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK) {
    char* masked = nullptr;
    if (curl_url_set(u, CURLUPART_PASSWORD, "***", 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &masked, 0) == CURLUE_OK)
      out = masked;
    else
      out = "";
    curl_free(masked);
  }
  curl_free(password);
  curl_url_cleanup(u);
  return out;
}

// "host" or "host:port" as the address writes them (an IPv6 address in brackets); empty when it
// cannot be read.
std::string hostAndPort(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = host;
    if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) out += std::string(":") + port;
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// The first of these variables that is set and not empty, as libcurl reads them.
std::optional<std::pair<std::string, std::string>> firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto value = platform::getEnv(name); value && !value->empty()) return std::make_pair(name, std::move(*value));
  return std::nullopt;
}

std::string errorText(std::string_view method, const std::string& url, std::string_view cause) {
  return fmt::format("{} \"{}\": {}", methodWord(method), addressForError(url), cause);
}

// Authorization, cookies and a write's body go to a redirect target only on the same host or a
// subdomain of it.
bool isDomainOrSubdomain(const std::string& sub, const std::string& parent) {
  if (sub == parent) return true;
  if (sub.find_first_of(":%") != std::string::npos) return false;  // IPv6 literals only match themselves
  return sub.size() > parent.size() && sub[sub.size() - parent.size() - 1] == '.' &&
         sub.compare(sub.size() - parent.size(), parent.size(), parent) == 0;
}

// ----- character sets -----

// The sets a reply is decoded from: the ones Chinese market sites really send and the Latin ones.
// Every other label (and a misspelt one) leaves the body as it came, read as UTF-8: a converter for
// an exotic set is one more parser of hostile bytes, with nothing to gain. Several labels name one
// set, and Latin-1 is read as windows-1252, as browsers do.
std::string canonicalCharset(std::string_view label) {
  std::string l = asciiLower(trimBlanks(label));
  if (l.size() >= 2 && (l.front() == '"' || l.front() == '\'') && l.back() == l.front()) l = l.substr(1, l.size() - 2);
  static const std::pair<std::string_view, std::string_view> kHonoured[] = {
      {"utf-8", "utf-8"},
      {"utf8", "utf-8"},
      {"unicode-1-1-utf-8", "utf-8"},
      {"gb18030", "gb18030"},
      {"gb2312", "gb18030"},
      {"gbk", "gb18030"},
      {"x-gbk", "gb18030"},
      {"gb_2312-80", "gb18030"},
      {"chinese", "gb18030"},
      {"csgb2312", "gb18030"},
      {"iso-ir-58", "gb18030"},
      {"big5", "big5"},
      {"big5-hkscs", "big5"},
      {"cn-big5", "big5"},
      {"x-x-big5", "big5"},
      {"csbig5", "big5"},
      {"windows-1252", "windows-1252"},
      {"iso-8859-1", "windows-1252"},
      {"iso8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"l1", "windows-1252"},
      {"ascii", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"cp1252", "windows-1252"},
      {"x-cp1252", "windows-1252"},
      {"iso-8859-15", "iso-8859-15"},
      {"latin9", "iso-8859-15"},
  };
  for (const auto& [alias, name] : kHonoured)
    if (l == alias) return std::string(name);
  return "";
}

// The value of the "charset" parameter of a Content-Type; empty when none is named.
std::string contentTypeCharset(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = contentType.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trimBlanks(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trimBlanks(param.substr(0, eq)), "charset"))
      return canonicalCharset(param.substr(eq + 1));
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return "";
}

// A set named by a <meta> tag in the first 1024 bytes of a page, either as charset="..." or in
// http-equiv's content="text/html; charset=...".
std::string metaCharset(std::string_view body) {
  std::string head = asciiLower(body.substr(0, 1024));
  std::size_t pos = 0;
  while ((pos = head.find("<meta", pos)) != std::string::npos) {
    std::size_t end = head.find('>', pos);
    std::string_view tag = std::string_view(head).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::size_t cs = tag.find("charset");
    if (cs != std::string_view::npos) {
      std::string_view v = tag.substr(cs + 7);
      while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
      if (!v.empty() && v.front() == '=') {
        v.remove_prefix(1);
        while (!v.empty() && (isBlank(v.front()) || v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
        std::size_t len = 0;
        while (len < v.size() && !isBlank(v[len]) && v[len] != '"' && v[len] != '\'' && v[len] != ';' &&
               v[len] != '/' && v[len] != '>')
          ++len;
        if (len > 0) return canonicalCharset(v.substr(0, len));
      }
    }
    if (end == std::string::npos) break;
    pos = end;
  }
  return "";
}

// Turns a text reply in another character set into UTF-8 where the set can be decoded. False when
// the converted body passes `cap` (`body` is then left as it came): the cap is on the body the
// program takes, and UTF-8 can triple a body (windows-1252) or make it half as large again (GBK).
bool convertBodyCharset(std::string_view contentType, std::string& body, std::size_t cap) {
  std::string type = asciiLower(contentType);
  bool textual = false;
  for (std::string_view kind : {"text", "json", "xml", "html", "java"})
    if (type.find(kind) != std::string::npos) textual = true;
  if (!textual) return true;
  std::string charset = contentTypeCharset(contentType);
  if (charset.empty()) charset = metaCharset(body);
  if (charset.empty() || charset == "utf-8") return true;
  std::string converted;
  if (!platform::convertToUtf8(charset, body, converted)) return true;
  if (converted.size() > cap) return false;
  body = std::move(converted);
  return true;
}

std::string replyTooLargeCause(std::size_t cap) {
  if (cap % (1024 * 1024) == 0) return fmt::format("回复超过{}MB上限，已停止接收", cap / (1024 * 1024));
  return fmt::format("回复超过{}KB上限，已停止接收", cap / 1024);
}

// ----- one exchange with libcurl -----

struct HopState {
  long status = 0;           // of the header block being read
  bool headersDone = false;  // a final (non-1xx) header block has ended
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t cap = kMaxReplyBytes;  // of the body
  std::size_t headerBytes = 0;
  // The transfer was stopped at `cap` or kMaxHeaderBytes, or the body passed `cap` once converted to
  // UTF-8.
  bool tooLarge = false;
  std::string error;                         // why the hop failed (with libcurl's code, or tooLarge); empty otherwise
  std::optional<ProxyFailure> proxyFailure;  // the failure was at the session's own proxy

  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (iequals(n, name)) out.push_back(v);
    return out;
  }
};

size_t onBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* hop = static_cast<HopState*>(user);
  const std::size_t n = size * nmemb;
  if (n > hop->cap - hop->body.size()) {
    hop->tooLarge = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  hop->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t nitems, void* user) {
  auto* hop = static_cast<HopState*>(user);
  std::string_view line(data, size * nitems);
  hop->headerBytes += line.size();
  if (hop->headerBytes > kMaxHeaderBytes) {
    hop->tooLarge = true;
    return 0;
  }
  if (hop->headersDone) return line.size();  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    hop->headers.clear();
    hop->status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      long v = 0;
      for (char c : code) v = (c >= '0' && c <= '9') ? v * 10 + (c - '0') : -1000;
      hop->status = v > 0 ? v : 0;
    }
    return line.size();
  }
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
  if (content.empty()) {
    if (hop->status >= 200) hop->headersDone = true;
    return line.size();
  }
  if ((content.front() == ' ' || content.front() == '\t') && !hop->headers.empty()) {
    hop->headers.back().second += ' ';
    hop->headers.back().second += trimBlanks(content);
    return line.size();
  }
  std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return line.size();
  hop->headers.emplace_back(std::string(trimBlanks(content.substr(0, colon))),
                            std::string(trimBlanks(content.substr(colon + 1))));
  return line.size();
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* l = curl_slist_append(list.get(), line.c_str());
  if (!l) return false;
  list.release();
  list.reset(l);
  return true;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::mt19937_64& jitterSource() {
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

// The wait before repetition `attempt` (1 for the first): h + r, h = min(longest, shortest * 2^attempt) / 2,
// r drawn from [0, h).
std::chrono::nanoseconds retryWait(const RetryPolicy& p, int attempt) {
  std::int64_t shortest = p.shortest.count();
  std::int64_t longest = p.longest.count();
  std::int64_t grown;
  if (shortest <= 0)
    grown = 0;
  else if (attempt >= 62 || shortest > (std::numeric_limits<std::int64_t>::max() >> attempt))
    grown = std::numeric_limits<std::int64_t>::max();
  else
    grown = shortest << attempt;
  std::int64_t h = std::min(longest, grown) / 2;
  if (h <= 0) return std::chrono::nanoseconds(0);
  std::uniform_int_distribution<std::int64_t> pick(0, h - 1);
  return std::chrono::nanoseconds(h + pick(jitterSource()));
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::int64_t> curlDate(std::string_view text) { return parseHttpDate(text); }

// What a reply asks of the pace, when it asks: 429, or 503 with a Retry-After header (whose value,
// when it cannot be read, leaves the policy's wait as it is).
std::optional<SlowDown> slowDownAsked(const MarketReply& reply, const std::optional<std::string>& retryAfter) {
  if (!reply.status || (*reply.status != 429 && !(*reply.status == 503 && retryAfter))) return std::nullopt;
  SlowDown ask;
  ask.status = *reply.status;
  if (retryAfter) ask.retryAfter = parseRetryAfter(*retryAfter, nowSeconds());
  return ask;
}

}  // namespace

// ----- session -----

struct MarketSession::Impl {
  struct CommonCookie {
    std::string name, value, path;
  };

  CURL* curl = nullptr;
  std::string defaultCaInfo;  // libcurl's built-in trusted roots, restored when no bundle is set
  std::string defaultCaPath;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const char* setupError = "cannot create an HTTP client";  // why `curl` is null

  std::map<std::string, std::string> headers;  // canonical name -> value
  std::vector<CommonCookie> cookies;
  CookieStore store{&curlDate};
  std::optional<RetryPolicy> policy;
  Slist resolve;               // libcurl keeps using the list: it lives as long as the handle
  std::optional<Proxy> proxy;  // SessionOptions::proxy
  // Without one: the environment's proxy, and NO_PROXY's value (no_proxy, else NO_PROXY), as libcurl
  // reads them for every transfer.
  std::optional<EnvironmentProxy> environment;
  std::string noProxy;
  // SessionOptions' origin, trusted roots, time limits, pause and listener.
  std::string origin;
  std::string caBundle;
  std::chrono::milliseconds attemptTimeLimit;
  std::chrono::milliseconds connectTimeLimit;
  Pause pause;
  // Told of each reply that asks to slow down; the replies with status 429.
  SlowDownListener slowDownListener;
  RetryListener retryListener;
  std::int64_t tooManyRequests = 0;

  explicit Impl(const SessionOptions& options)
      : origin(options.origin),
        caBundle(options.caBundle),
        attemptTimeLimit(options.attemptTimeLimit),
        connectTimeLimit(options.connectTimeLimit),
        pause(options.pause),
        slowDownListener(options.slowDown),
        retryListener(options.retrying) {
    initCurlOnce();
    curl = curl_easy_init();
    if (!curl) return;
    char* info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &info) == CURLE_OK && info) defaultCaInfo = info;
    info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &info) == CURLE_OK && info) defaultCaPath = info;

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // HTTP/2 when the server picks it in the TLS negotiation, HTTP/1.1 otherwise; never HTTP/3.
    // A libcurl built without HTTP/2 refuses this: then the session has no client and every call
    // fails saying why, instead of speaking HTTP/1.1 only without a word.
    if (curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) != CURLE_OK) {
      curl_easy_cleanup(curl);
      curl = nullptr;
      setupError = "this libcurl cannot speak HTTP/2";
      return;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Market traffic carries a token and cookies: it never goes over plain HTTP.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by perform() itself.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // A reused connection that has been idle for 90 s is closed instead of used.
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 90L);
    // The connection cache of the handle; only one call runs at a time and a write's connection is
    // closed after it, so at most one connection per host is ever idle.
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 100L);
    // The proxy's own CONNECT reply is not part of the market's reply. Without a proxy of the
    // session's own, the proxy comes from the environment (environmentProxy) and NO_PROXY, which
    // libcurl reads when CURLOPT_PROXY is unset (setProxy).
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    setProxy(options.proxy);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    for (const std::string& entry : options.resolve) append(resolve, entry);
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
  }
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  // A proxy of the session's own: "" for none (libcurl then ignores the environment too); otherwise
  // its address, for every host (an empty CURLOPT_NOPROXY: NO_PROXY does not apply). Without one,
  // libcurl reads the environment's, but a socks5:// one would have the markets' names looked up
  // here: it is given as socks5h://, NO_PROXY still applying.
  void setProxy(const std::optional<Proxy>& own) {
    proxy = own;
    if (!proxy) {
      environment = environmentProxy();
      if (auto found = firstSet({"no_proxy", "NO_PROXY"})) noProxy = std::move(found->second);
      if (environment && environment->proxy.scheme == "socks5") {
        environment->proxy.scheme = "socks5h";
        setProxyAddress(environment->proxy);
      }
      return;
    }
    if (proxy->direct()) {
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      return;
    }
    setProxyAddress(*proxy);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  }
  // The user and password go as options of their own, so that no address or error text that
  // libcurl makes holds them.
  void setProxyAddress(const Proxy& p) {
    curl_easy_setopt(curl, CURLOPT_PROXY, p.address().c_str());
    if (!p.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, p.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, p.password.c_str());
    }
  }

  // Whether a transfer to `url` that ended with `rc` and no reply failed because of its proxy: the
  // session's own, or the environment's when NO_PROXY leaves it to `url`'s host.
  std::optional<ProxyFailure> proxyFailure(CURLcode rc, const std::string& cause, const std::string& url);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  struct Attempt {
    std::string method;
    std::string url;
    const std::string* body = nullptr;           // absent: no body
    std::map<std::string, std::string> headers;  // the call's and the common headers, without Cookie
    std::string commonCookies;                   // the common part of the Cookie header
    std::optional<OneShotLimits> oneShot;        // MarketCall::oneShot()
  };

  // One hop of an attempt: the first request, or one after a redirect.
  struct HopRequest {
    const std::string& method;
    const std::string& url;
    const std::string* body;  // absent: no body
    const std::map<std::string, std::string>& headers;
    bool sendSensitive;  // false once the chain has left the first host
    const std::string& commonCookies;
    bool oneShot;  // a call of MarketCall::oneShot
  };

  // One attempt; `retryAfter` gets the final reply's Retry-After header, when it has one.
  MarketReply runAttempt(const Attempt& a, std::optional<std::string>& retryAfter);
  // One request and its reply; fills `hop` (its error too), returns libcurl's code.
  CURLcode exchange(const HopRequest& req, std::chrono::milliseconds remaining, HopState& hop);
  // The handle keeps its options from one transfer to the next: every option that may differ from
  // one hop to another is set here, on every hop, to its value or back to its default, and nowhere
  // else. The options that never change are set once, in the constructor.
  void setHopOptions(const HopRequest& req, const HopHeaders& headers, curl_slist* lines, const std::string& payload,
                     std::chrono::milliseconds remaining, HopState& hop);
};

void MarketSession::Impl::setHopOptions(const HopRequest& req, const HopHeaders& headers, curl_slist* lines,
                                        const std::string& payload, std::chrono::milliseconds remaining,
                                        HopState& hop) {
  CURL* h = curl;
  const std::string& method = req.method;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines);
  // An empty user agent sends none.
  curl_easy_setopt(h, CURLOPT_USERAGENT, headers.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, headers.askedForGzip ? "gzip" : nullptr);
  // A request that changes something on the market (a listing, a price change) goes out on a fresh
  // connection. On a reused connection that the market has closed meanwhile, libcurl sends the
  // request again by itself when no reply comes back, and the market may have received the first
  // one: a batch of listings must never go out twice behind the retry policy's back. That connection
  // is closed after the request instead of joining the cache: kept, every write would leave one more
  // idle connection to the market open, and every later request would check them all.
  const bool changesState = method != "GET" && method != "HEAD";
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, changesState ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, changesState ? 1L : 0L);
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str());
  }

  // Trusted roots, of the market and of an https:// proxy alike: the session's bundle instead of
  // the system's, or libcurl's defaults.
  const std::string& bundle = caBundle;
  if (!bundle.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, bundle.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
#ifdef _WIN32
    // That file alone, not the Windows store as well.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, 0L);
#endif
  } else {
    const char* caInfo = defaultCaInfo.empty() ? nullptr : defaultCaInfo.c_str();
    const char* caPath = defaultCaPath.empty() ? nullptr : defaultCaPath.c_str();
    curl_easy_setopt(h, CURLOPT_CAINFO, caInfo);
    curl_easy_setopt(h, CURLOPT_CAPATH, caPath);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caInfo);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, caPath);
#ifdef _WIN32
    // The Windows certificate store as the system's trusted roots (the library has no bundle path).
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }

  // Time limits. CURLOPT_TIMEOUT_MS bounds this exchange from the start of the connection to the
  // last byte of the body; it is given what is left of the attempt's 120 s, so redirects share
  // them. CURLOPT_CONNECTTIMEOUT_MS bounds setting up a new connection: TCP connect, any proxy
  // tunnel and the TLS handshake together, 10 s (libcurl has no limit on the handshake alone).
  long remainingMs = static_cast<long>(std::max<std::int64_t>(1, remaining.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remainingMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(remainingMs, static_cast<long>(connectTimeLimit.count())));
  // A name lookup runs in a thread of libcurl's, which the system resolver may keep busy for its own
  // time-out and tries (10 s and more when no name server answers). At the time limit libcurl waits
  // for that thread unless told to leave it behind: a one-shot call (a notification) promises its
  // caller a limit, so it leaves the thread to end by itself. Market calls keep libcurl's default.
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, req.oneShot ? 1L : 0L);
#endif

  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
}

namespace {

using Kind = ProxyFailure::Kind;

// A SOCKS5 proxy's answer (libcurl's code for it) in the words of a failure.
std::pair<Kind, std::string> socksFailure(long code) {
#if LIBCURL_VERSION_NUM >= 0x074900
  switch (code) {
    case CURLPX_USER_REJECTED:
    case CURLPX_NO_AUTH: return {Kind::Credentials, {}};
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
      return {Kind::TargetUnreachable, "代理报告一般性错误，例如查不到这个域名"};
    case CURLPX_REPLY_NETWORK_UNREACHABLE: return {Kind::TargetUnreachable, "网络不可达"};
    case CURLPX_REPLY_HOST_UNREACHABLE: return {Kind::TargetUnreachable, "主机不可达"};
    case CURLPX_REPLY_CONNECTION_REFUSED: return {Kind::TargetUnreachable, "连接被拒绝"};
    case CURLPX_REPLY_TTL_EXPIRED: return {Kind::TargetUnreachable, "连接超时"};
    case CURLPX_REPLY_NOT_ALLOWED: return {Kind::Refused, "代理的规则不允许这个连接"};
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED: return {Kind::Refused, "代理不支持 CONNECT"};
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED: return {Kind::Refused, "代理不支持用域名连接"};
    default: break;
  }
#endif
  (void)code;
  return {Kind::Unreachable, {}};
}

// A CONNECT proxy's answer that says it could not reach the target.
const char* gatewayFailure(long status) {
  switch (status) {
    case 502: return "502，连接失败";
    case 503: return "503，暂时无法连接";
    case 504: return "504，连接超时";
    default: return nullptr;
  }
}

}  // namespace

std::optional<ProxyFailure> MarketSession::Impl::proxyFailure(CURLcode rc, const std::string& cause,
                                                              const std::string& url) {
  if (rc == CURLE_OK) return std::nullopt;
  ProxyFailure f;
  const Proxy* through = nullptr;
  if (proxy) {
    if (proxy->direct()) return std::nullopt;
    through = &*proxy;
  } else if (environment) {
    const std::optional<UrlParts> parts = parseUrl(url);
    if (parts && noProxyExempts(noProxy, parts->host)) return std::nullopt;
    through = &environment->proxy;
    f.variable = environment->variable;
  } else {
    return std::nullopt;
  }
  f.hostPort = through->hostPort();
  f.target = hostAndPort(url);
  f.cause = cause;
  auto as = [&f](Kind kind, std::string reason) {
    f.kind = kind;
    f.reason = std::move(reason);
    return std::optional<ProxyFailure>(std::move(f));
  };

  long connectCode = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) {
    f.status = connectCode;
    // Some proxies answer a wrong password with 401 instead of 407.
    if (connectCode == 407 || connectCode == 401) return as(Kind::Credentials, {});
    if (const char* meaning = gatewayFailure(connectCode)) return as(Kind::TargetUnreachable, meaning);
    return as(Kind::Refused, {});
  }
  // Before the tunnel: nothing of the request was sent yet (on a connection that is reused, it was).
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  const bool beforeTunnel = connectCode == 0 && pretransfer == 0;
  const bool https = through->scheme == "https";
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY: return as(Kind::Unreachable, "找不到这个主机名");
    case CURLE_COULDNT_CONNECT: return as(Kind::Unreachable, "连接被拒绝或无法到达");
    case CURLE_OPERATION_TIMEDOUT:
      // Inside a SOCKS5 tunnel the market's own TLS handshake cannot be told from the proxy's steps:
      // such a time-out stays the market's.
      if (!beforeTunnel || through->scheme.rfind("socks", 0) == 0) return std::nullopt;
      return as(Kind::Unreachable, "连接超时，代理没有回应");
    case CURLE_PEER_FAILED_VERIFICATION:
      if (!https || !beforeTunnel) return std::nullopt;
      return as(Kind::Certificate, "证书不受信任");
    case CURLE_SSL_CONNECT_ERROR:
      if (!https || !beforeTunnel) return std::nullopt;
      return as(Kind::Unreachable, "加密连接（TLS）没有建立起来，这个地址和端口上的可能不是 https:// 代理");
#if LIBCURL_VERSION_NUM >= 0x074900
    case CURLE_PROXY: {
      long code = 0;
      curl_easy_getinfo(curl, CURLINFO_PROXY_ERROR, &code);
      auto [kind, reason] = socksFailure(code);
      return as(kind, std::move(reason));
    }
#endif
    default: return std::nullopt;
  }
}

CURLcode MarketSession::Impl::exchange(const HopRequest& req, std::chrono::milliseconds remaining, HopState& hop) {
  std::string cookie = req.sendSensitive ? req.commonCookies : std::string();
  if (auto parts = parseUrl(req.url)) {
    for (const StoredCookie& c : store.cookiesFor({parts->https, parts->host, parts->path}, nowSeconds()))
      appendCookie(cookie, c.name, c.value);
  }
  static const std::string kNoBody;
  const std::string& payload = req.body ? *req.body : kNoBody;
  const auto headers = hopHeaders(req.method, req.headers, req.sendSensitive, cookie, payload.size());
  if (!headers) {
    hop.error = headers.error();
    return CURLE_BAD_FUNCTION_ARGUMENT;
  }
  Slist list;
  for (const std::string& line : headers->lines) {
    if (!append(list, line)) {
      hop.error = "out of memory";
      return CURLE_OUT_OF_MEMORY;
    }
  }
  setHopOptions(req, *headers, list.get(), payload, remaining, hop);
  errorBuffer[0] = '\0';
  CURLcode rc = curl_easy_perform(curl);
  // The header list and the body die with this hop.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  if (hop.tooLarge) {
    hop.error = hop.headerBytes > kMaxHeaderBytes
                    ? fmt::format("回复头超过{}KB上限，已停止接收", kMaxHeaderBytes / 1024)
                    : replyTooLargeCause(hop.cap);
  } else if (rc != CURLE_OK) {
    std::string_view text = errorBuffer[0] ? std::string_view(errorBuffer) : curl_easy_strerror(rc);
    hop.error = std::string(trimBlanks(text));
    if (!hop.headersDone) hop.proxyFailure = proxyFailure(rc, hop.error, req.url);
  }

  // The cookies that the reply sets, also on a redirect and on a reply whose body broke off.
  if (hop.headersDone) {
    if (auto parts = parseUrl(req.url))
      store.setCookies({parts->https, parts->host, parts->path}, hop.values("Set-Cookie"), nowSeconds());
  }
  return rc;
}

MarketReply MarketSession::Impl::runAttempt(const Attempt& a, std::optional<std::string>& retryAfter) {
  MarketReply reply;
  // A one-shot call's error is the cause alone: its address holds a secret.
  auto failure = [&a](const std::string& at, std::string_view cause) {
    return a.oneShot ? std::string(cause) : errorText(a.method, at, cause);
  };
  if (!curl) {
    reply.error = failure(a.url, setupError);
    return reply;
  }
  const std::chrono::milliseconds limit = a.oneShot ? a.oneShot->total : attemptTimeLimit;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string method = a.method;
  std::string url = a.url;
  const std::string* body = a.body;
  bool sendSensitive = true;
  int redirects = 0;
  while (true) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      reply.error = failure(url, fmt::format("timed out after {} ms", limit.count()));
      return reply;
    }
    HopState hop;
    if (a.oneShot) hop.cap = a.oneShot->maxReplyBytes;
    CURLcode rc =
        exchange({method, url, body, a.headers, sendSensitive, a.commonCookies, a.oneShot.has_value()}, remaining, hop);

    std::string target;
    if (hop.headersDone && !a.oneShot) {
      long s = hop.status;
      char* location = nullptr;
      if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
          curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        target = location;
    }
    // A final reply's body in UTF-8, under the same cap as the body that came.
    if (target.empty() && hop.headersDone && rc == CURLE_OK && !hop.tooLarge) {
      auto types = hop.values("Content-Type");
      if (!convertBodyCharset(types.empty() ? std::string_view() : std::string_view(types.front()), hop.body,
                              hop.cap)) {
        hop.tooLarge = true;
        hop.error = replyTooLargeCause(hop.cap);
      }
    }
    if (hop.tooLarge) {
      // Whatever the reply was (a redirect too), it is not taken.
      reply.error = failure(url, hop.error);
      return reply;
    }
    if (!target.empty()) {
      // A redirect: its body is of no interest, even when it broke off.
      if (redirects == kMaxRedirects) {
        reply.status = hop.status;
        reply.error = errorText(a.method, target, "stopped after 10 redirects");
        return reply;
      }
      ++redirects;
      if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
        if (method != "GET" && method != "HEAD") method = "GET";
        body = nullptr;
      }
      auto from = parseUrl(url);
      auto to = parseUrl(target);
      // The token and the cookies would go out in clear text, and a plain reply could be anybody's.
      if (!to || !to->https) {
        reply.error = errorText(a.method, target, "拒绝跟随重定向到非https地址");
        return reply;
      }
      // Once dropped for a foreign host, they stay dropped for the rest of the chain.
      const bool home = sendSensitive && from && isDomainOrSubdomain(to->host, from->host);
      // A write that keeps its body (307, 308) goes only where the credentials would go: the body is
      // as secret as they are (a listing carries the account's listing key), and the write itself
      // is meant for this market only. Nothing is sent to the other host.
      if (method != "GET" && method != "HEAD" && !home) {
        reply.error = errorText(a.method, target, "拒绝把请求内容转发到其他主机");
        return reply;
      }
      sendSensitive = home;
      url = std::move(target);
      continue;
    }

    if (hop.headersDone) {
      reply.status = hop.status;
      reply.body = std::move(hop.body);
      if (auto values = hop.values("Retry-After"); !values.empty()) retryAfter = values.front();
      if (rc != CURLE_OK) reply.error = failure(url, hop.error);
      return reply;
    }
    reply.error = failure(url, rc != CURLE_OK ? hop.error : std::string("no reply"));
    reply.proxyFailure = std::move(hop.proxyFailure);
    return reply;
  }
}

MarketSession::MarketSession(const SessionOptions& options) : impl_(std::make_unique<Impl>(options)) {}
MarketSession::~MarketSession() = default;
MarketSession::MarketSession(MarketSession&&) noexcept = default;
MarketSession& MarketSession::operator=(MarketSession&&) noexcept = default;

void MarketSession::putHeader(std::string_view name, std::string_view value) {
  impl_->headers[canonicalHeaderName(name)] = std::string(value);
}

void MarketSession::addSessionCookie(std::string_view name, std::string_view value, std::string_view path) {
  impl_->cookies.push_back({std::string(name), std::string(value), std::string(path)});
}

void MarketSession::setRetryPolicy(int retryCount, std::chrono::nanoseconds shortest, std::chrono::nanoseconds longest,
                                   RetryCondition condition) {
  if (!impl_->policy) impl_->policy.emplace();
  impl_->policy->retryCount = retryCount;
  impl_->policy->shortest = shortest;
  impl_->policy->longest = longest;
  if (condition) impl_->policy->conditions.push_back(std::move(condition));
}

MarketCall MarketSession::newCall() { return MarketCall(*this); }

const std::string& MarketSession::origin() const { return impl_->origin; }

void MarketSession::pause(std::chrono::nanoseconds d) const {
  if (impl_->pause) impl_->pause(d);
}

std::int64_t MarketSession::tooManyRequestsCount() const { return impl_->tooManyRequests; }

std::string MarketSession::canonicalHeaderName(std::string_view name) {
  for (char c : name)
    if (!isHttpTokenChar(static_cast<unsigned char>(c))) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// ----- call -----

MarketCall::MarketCall(MarketSession& session) : session_(&session), policy_(session.impl_->policy) {}

MarketCall& MarketCall::setJsonText(std::string body) {
  body_ = std::move(body);
  bodyType_ = "application/json; charset=utf-8";
  bodyError_.reset();
  return *this;
}

MarketCall& MarketCall::setFormText(std::string body) {
  body_ = std::move(body);
  bodyType_ = "application/x-www-form-urlencoded; charset=utf-8";
  bodyError_.reset();
  return *this;
}

MarketCall& MarketCall::oneShot(OneShotLimits limits) {
  oneShot_ = limits;
  return *this;
}

MarketReply MarketCall::perform(std::string_view method, const std::string& url) {
  MarketSession::Impl& s = *session_->impl_;
  MarketSession::Impl::Attempt a;
  a.method = std::string(method.empty() ? std::string_view("GET") : method);
  a.url = url;

  a.oneShot = oneShot_;
  if (bodyError_)
    return MarketReply{std::nullopt, {}, oneShot_ ? *bodyError_ : errorText(a.method, url, *bodyError_), {}};
  if (body_) {
    a.body = &*body_;
    a.headers["Content-Type"] = bodyType_;
  }
  // A call's own header wins over a common header of the same name.
  for (const auto& [name, value] : s.headers) a.headers.emplace(name, value);
  // The Cookie header: a common "Cookie" header's value, then every common cookie in order.
  if (auto it = a.headers.find("Cookie"); it != a.headers.end()) {
    a.commonCookies = std::string(trimBlanks(it->second));
    a.headers.erase(it);
  }
  for (const auto& c : s.cookies) appendCookie(a.commonCookies, c.name, c.value);

  int attempt = 0;
  while (true) {
    std::optional<std::string> retryAfter;
    MarketReply outcome = s.runAttempt(a, retryAfter);
    if (oneShot_) return outcome;
    std::optional<SlowDown> ask = slowDownAsked(outcome, retryAfter);
    if (ask && ask->status == 429) ++s.tooManyRequests;
    bool repeat = false;
    if (policy_ && attempt < policy_->retryCount) {
      if (policy_->conditions.empty()) {
        repeat = outcome.error.has_value();
      } else {
        for (const RetryCondition& c : policy_->conditions)
          if (c(outcome)) repeat = true;
      }
    }
    if (!repeat) {
      if (ask && s.slowDownListener) s.slowDownListener(*ask);
      return outcome;
    }
    ++attempt;
    std::chrono::nanoseconds wait = retryWait(*policy_, attempt);
    if (ask) {
      if (ask->retryAfter) wait = std::max<std::chrono::nanoseconds>(wait, std::min(*ask->retryAfter, kMaxRetryAfter));
      ask->wait = wait;
      if (s.slowDownListener) s.slowDownListener(*ask);
    } else if (s.retryListener) {
      s.retryListener(Retrying{outcome.status, attempt, policy_->retryCount, wait});
    }
    if (s.pause) s.pause(wait);
  }
}

std::optional<EnvironmentProxy> environmentProxy() {
#ifdef _WIN32
  // One variable whatever the case of its name: named as Windows writes it.
  auto found = firstSet({"HTTPS_PROXY", "ALL_PROXY"});
#else
  auto found = firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
#endif
  if (!found) return std::nullopt;
  // Read as libcurl reads a proxy's address: any scheme, "http" when none is written.
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<EnvironmentProxy> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  if (curl_url_set(u, CURLUPART_URL, found->second.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) ==
          CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    EnvironmentProxy e;
    e.variable = found->first;
    e.proxy.scheme = asciiLower(scheme);
    e.proxy.host = asciiLower(host);
    if (e.proxy.host.size() >= 2 && e.proxy.host.front() == '[' && e.proxy.host.back() == ']')
      e.proxy.host = e.proxy.host.substr(1, e.proxy.host.size() - 2);
    // libcurl's own defaults: 443 for an https proxy, 1080 for every other.
    e.proxy.port = e.proxy.scheme == "https" ? 443 : 1080;
    if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) e.proxy.port = std::atoi(port);
    if (curl_url_get(u, CURLUPART_USER, &user, CURLU_URLDECODE) == CURLUE_OK) e.proxy.user = user;
    if (curl_url_get(u, CURLUPART_PASSWORD, &password, CURLU_URLDECODE) == CURLUE_OK) e.proxy.password = password;
    out = std::move(e);
  }
  for (char* part : {scheme, host, port, user, password}) curl_free(part);
  curl_url_cleanup(u);
  return out;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  std::string s(text);
  time_t t = curl_getdate(s.c_str(), nullptr);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::int64_t now) {
  const std::string_view v = trimBlanks(value);
  constexpr std::int64_t kLongest = std::numeric_limits<std::int32_t>::max();
  if (v.empty()) return std::nullopt;
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    for (char c : v) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > kLongest) return std::chrono::seconds(kLongest);
    }
    return std::chrono::seconds(seconds);
  }
  // A date names its day and month: text without a letter is never taken for one, whatever the
  // lenient date reader would make of it.
  if (std::none_of(v.begin(), v.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
    return std::nullopt;
  const std::optional<std::int64_t> when = parseHttpDate(v);
  if (!when || *when < now) return std::nullopt;
  return std::chrono::seconds(std::min(*when - now, kLongest));
}

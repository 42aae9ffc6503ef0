// HTTPS sessions to the markets. Every request of the program goes through here (the markets', and
// the one-shot calls of the notifications); nothing else includes curl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pause.h"
#include "market/proxy.h"

// Why no reply came through a proxy: the session's own (SessionOptions::proxy) or the one libcurl
// took from the environment for that address (environmentProxy, NO_PROXY honoured).
struct ProxyFailure {
  enum class Kind {
    Unreachable,        // the proxy itself: its name not found, nothing listening, no answer in time
    Certificate,        // an https:// proxy whose certificate is not trusted
    Credentials,        // it refused the user name or password (407; 401; SOCKS5's user and password step)
    TargetUnreachable,  // it answered but could not reach the market (SOCKS5 replies 1, 3 to 6; 502, 503, 504)
    Refused,            // it refused the tunnel for another reason (another status; SOCKS5 replies 2, 7, 8)
  };
  Kind kind = Kind::Unreachable;
  std::string hostPort;  // the proxy, never its user or password
  std::string variable;  // the environment variable it came from ("HTTPS_PROXY", ...); empty: the session's own
  std::string target;    // the host (with the port the address names, if any) the tunnel was for
  long status = 0;       // the proxy's HTTP answer to the tunnel; 0: none
  std::string reason;    // why, in Chinese, where it is known; empty: `cause` says it
  std::string cause;     // libcurl's text, without the method and the address
};

// What a caller gets back from a call. A reply always exists: with no status when none arrived.
struct MarketReply {
  std::optional<long> status;        // absent when no reply arrived
  std::string body;                  // whole body, gzip undone, converted to UTF-8 where declared
  std::optional<std::string> error;  // absent for every reply that arrived whole, 400 and above included
  // Set beside `error` when no reply came because of the proxy.
  std::optional<ProxyFailure> proxyFailure;
};

// Answers whether an attempt with this outcome is to be repeated.
using RetryCondition = std::function<bool(const MarketReply& outcome)>;

struct RetryPolicy {
  int retryCount = 0;
  std::chrono::nanoseconds shortest{0};
  std::chrono::nanoseconds longest{0};
  std::vector<RetryCondition> conditions;
};

// A market that asks to be asked less often: a reply 429 (too many requests), or 503 with a
// "Retry-After" header.
struct SlowDown {
  long status = 0;
  // What the reply's Retry-After asked for; absent without one, or when it could not be read (a
  // malformed value, a date already past).
  std::optional<std::chrono::seconds> retryAfter;
  // The wait before the call is sent again: the longer of the retry policy's and retryAfter, no more
  // than kMaxRetryAfter. Absent when the call is not sent again (no policy, or none left).
  std::optional<std::chrono::nanoseconds> wait;
};
// Told of every such reply of a session's calls, before the wait (a one-shot call tells nothing).
using SlowDownListener = std::function<void(const SlowDown&)>;

// A call that is sent again after a wait (the retry policy's), told before the wait.
struct Retrying {
  std::optional<long> status;        // the failed attempt's status; absent when no reply arrived
  int repetition = 0;                // the repetition about to be waited for: 1 for the first
  int most = 0;                      // the repetitions the policy allows
  std::chrono::nanoseconds wait{0};  // the wait before it
};
// Told of every repetition of a session's calls that no SlowDown was told of, before the wait.
using RetryListener = std::function<void(const Retrying&)>;

// The longest a Retry-After may make a call wait: a market cannot hold a run for longer.
inline constexpr std::chrono::seconds kMaxRetryAfter{120};

// Reads a Retry-After value: delta-seconds, or an HTTP date counted from `now` (seconds since 1970).
// Nullopt for anything else (a sign, a fraction, text) and for a date before `now`. Seconds past
// what an int32 holds read as that many.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::int64_t now);

class MarketSession;

// The bounds of a call that is no market request (a notification to a seller's webhook), where the
// market defaults (a retry policy, ten redirects, 120 s per attempt, 4 MB of reply) do not fit.
struct OneShotLimits {
  std::chrono::milliseconds total{0};  // the whole call: connection, TLS handshake, request and reply
  std::size_t maxReplyBytes = 0;       // the reply body taken, after gzip is undone
};

// One request under preparation; used once and dropped.
class MarketCall {
 public:
  // Writes the value as compact JSON now and sets this call's "Content-Type" to
  // "application/json; charset=utf-8". A value that cannot be written makes perform() fail at once.
  template <typename T>
  MarketCall& setJsonBody(const T& value) {
    auto text = toJson(value);
    if (text) return setJsonText(std::move(*text));
    bodyError_ = std::move(text.error());
    return *this;
  }
  // A body already written as JSON.
  MarketCall& setJsonText(std::string body);
  // A body of form fields already encoded ("title=a&desp=b"), sent as
  // "application/x-www-form-urlencoded; charset=utf-8".
  MarketCall& setFormText(std::string body);
  // Makes this call one exchange: sent once whatever the session's retry policy, no redirect
  // followed (a 3xx is the reply), the whole call within `limits.total`, the body capped at
  // `limits.maxReplyBytes`. Its error text is the cause alone, without the method and the address:
  // the path and query of such an address hold its secret, and error texts are shown and logged.
  MarketCall& oneShot(OneShotLimits limits);

  // Sends the call ("GET", "PUT" or "POST") and returns the outcome of the last attempt.
  MarketReply perform(std::string_view method, const std::string& url);

 private:
  friend class MarketSession;
  explicit MarketCall(MarketSession& session);

  MarketSession* session_;
  std::optional<RetryPolicy> policy_;
  std::optional<std::string> body_;
  std::string bodyType_;                  // the Content-Type of body_
  std::optional<OneShotLimits> oneShot_;  // set by oneShot()
  std::optional<std::string> bodyError_;  // the body could not be written: nothing is sent
};

// What a session is made with besides the program's defaults.
struct SessionOptions {
  // The origin (https://host[:port]) of the market the session is for, which its stages put before
  // each path (MarketSession::origin); empty for a session of no market's.
  std::string origin;
  // A PEM file of trusted roots used instead of the system's, for the market and an https:// proxy
  // alike (Deployment::caBundle); empty: the system's.
  std::string caBundle;
  // Host names the session resolves to a given address without asking the resolver, as
  // "HOST:PORT:ADDRESS" entries: a test's own names for 127.0.0.1 (a subdomain, a foreign host).
  // Empty in the program: ordinary resolving.
  std::vector<std::string> resolve;
  // The proxy of every request. nullopt: the environment's (environmentProxy, unless NO_PROXY names
  // the host), as libcurl reads it; a socks5:// one is used as socks5h://, so that the proxy looks
  // up the markets' names. A direct() one: none, whatever the environment says. Any other: this one
  // for every host, whatever NO_PROXY says.
  std::optional<Proxy> proxy;
  // The time limit of one attempt, redirects included, and of setting up a connection with its TLS
  // handshake (a one-shot call keeps its own limit).
  std::chrono::milliseconds attemptTimeLimit = std::chrono::seconds(120);
  std::chrono::milliseconds connectTimeLimit = std::chrono::seconds(10);
  // The wait between two attempts of a call, and the pauses the stages make between this session's
  // requests (MarketSession::pause).
  Pause pause = sleepFor;
  // Told of every reply of this session's calls that asks to slow down, before the wait (a one-shot
  // call tells nothing).
  SlowDownListener slowDown;
  // Told of every other repetition of this session's calls, before the wait; none by default.
  RetryListener retrying;
};

// The proxy libcurl takes from the environment for an https address: the first of https_proxy,
// HTTPS_PROXY, all_proxy and ALL_PROXY that is set and not empty (NO_PROXY aside).
struct EnvironmentProxy {
  std::string variable;  // the one it came from
  // As libcurl reads the value: any scheme it knows, "http" when it names none; port 1080 (443 for
  // https) when it names none.
  Proxy proxy;
};
// Nullopt when none is set, or its value is no address libcurl could use.
std::optional<EnvironmentProxy> environmentProxy();

class MarketSession {
 public:
  explicit MarketSession(const SessionOptions& options = {});
  ~MarketSession();
  MarketSession(MarketSession&&) noexcept;
  MarketSession& operator=(MarketSession&&) noexcept;
  MarketSession(const MarketSession&) = delete;
  MarketSession& operator=(const MarketSession&) = delete;

  // Sets one common header under its canonical name, replacing an earlier value.
  void putHeader(std::string_view name, std::string_view value);
  // Appends one common cookie; sent with every request of the session.
  void addSessionCookie(std::string_view name, std::string_view value, std::string_view path);
  // Creates the policy if there is none, sets the count and the waits, appends the condition.
  void setRetryPolicy(int retryCount, std::chrono::nanoseconds shortest, std::chrono::nanoseconds longest,
                      RetryCondition condition);
  MarketCall newCall();
  // The origin of its market (SessionOptions::origin).
  const std::string& origin() const;
  // Pauses `d` as the session was told to (SessionOptions::pause): between two of its requests.
  void pause(std::chrono::nanoseconds d) const;
  // How many replies with status 429 this session's calls got, repeated attempts included.
  std::int64_t tooManyRequestsCount() const;

  // Canonical header name: first letter and every letter after a hyphen upper case, the rest lower;
  // a name with a character not allowed in a header name is returned unchanged.
  static std::string canonicalHeaderName(std::string_view name);

  struct Impl;

 private:
  friend class MarketCall;
  std::unique_ptr<Impl> impl_;
};

// A header table: names as the browser spells them (the session stores them in canonical form).
using HeaderTable = std::vector<std::pair<std::string, std::string>>;

// Reads an HTTP date as the cookie "Expires" attribute writes it; seconds since 1970, nullopt when
// the text is not a date.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

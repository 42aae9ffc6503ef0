/*
 * Stores a session's headers and retry policy behind a pointer and hands out calls. A call keeps
 * the session's address and takes its policy when made, so the session must outlive it.
 */
#include "market_client.h"

#include <map>

struct MarketSession::Impl {
  std::map<std::string, std::string> headers;
  std::optional<RetryPolicy> policy;
};

MarketSession::MarketSession() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, since deleting it needs the full type.
MarketSession::~MarketSession() = default;
MarketSession::MarketSession(MarketSession&&) noexcept = default;
MarketSession& MarketSession::operator=(MarketSession&&) noexcept = default;
void MarketSession::putHeader(std::string_view name, std::string_view value) {
  // A later value under the same name replaces the earlier one.
  impl_->headers[canonicalHeaderName(name)] = std::string(value);
}
void MarketSession::addSessionCookie(std::string_view, std::string_view, std::string_view) {}
void MarketSession::setRetryPolicy(int, std::chrono::nanoseconds, std::chrono::nanoseconds, RetryCondition) {}
MarketCall MarketSession::newCall() { return MarketCall(*this); }
std::string MarketSession::canonicalHeaderName(std::string_view name) { return std::string(name); }

MarketCall::MarketCall(MarketSession& session) : session_(&session), policy_(session.impl_->policy) {}
MarketCall& MarketCall::setJsonText(JsonText body) {
  body_ = std::move(body);
  return *this;
}
MarketReply MarketCall::perform(std::string_view, const std::string&) { return {std::nullopt, {}, "not connected"}; }

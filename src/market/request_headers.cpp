#include "market/request_headers.h"

#include <algorithm>

#include <fmt/format.h>

#include "market/cookie_store.h"
#include "text/text.h"

namespace {

bool validHeaderName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return isHttpTokenChar(static_cast<unsigned char>(c)); });
}

// A value may hold any byte but the control characters (tab excepted).
bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// A header name for an error text: quoted, with unprintable bytes escaped.
std::string quoteName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool isSensitiveOnRedirect(const std::string& canonicalName) {
  return canonicalName == "Authorization" || canonicalName == "Www-Authenticate" || canonicalName == "Cookie2";
}

// Headers that libcurl writes itself from the request: a caller's own would contradict them.
bool isFraming(const std::string& name) {
  return name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" || name == "Trailer";
}

}  // namespace

tl::expected<HopHeaders, std::string> hopHeaders(std::string_view method,
                                                 const std::map<std::string, std::string>& headers, bool sendSensitive,
                                                 std::string_view cookie, std::size_t bodySize) {
  std::map<std::string, std::string> wire;
  for (const auto& [name, value] : headers) {
    if (isFraming(name)) continue;
    if (!sendSensitive && isSensitiveOnRedirect(name)) continue;
    wire[name] = std::string(trimBlanks(value));
  }
  if (!cookie.empty()) wire["Cookie"] = std::string(trimBlanks(cookie));

  for (const auto& [name, value] : wire) {
    if (!validHeaderName(name)) return tl::make_unexpected("invalid header field name " + quoteName(name));
    if (!validHeaderValue(value)) return tl::make_unexpected("invalid header field value for " + quoteName(name));
  }

  HopHeaders out;
  out.userAgent = std::string(kDefaultUserAgent);
  const bool sendsBody = method != "GET" && method != "HEAD";
  if (sendsBody) out.lines.push_back(fmt::format("Content-Length: {}", bodySize));
  for (const auto& [name, value] : wire) {
    if (name == "User-Agent") {
      out.userAgent = value;
      continue;
    }
    if (name == "Accept-Encoding") out.askedForGzip = false;
    // "Name;" is libcurl's way of sending a header with an empty value.
    out.lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own default headers that the request does not carry.
  if (!wire.count("Accept")) out.lines.push_back("Accept:");
  out.lines.push_back("Expect:");
  if (sendsBody && !wire.count("Content-Type")) out.lines.push_back("Content-Type:");
  // Asking for gzip ourselves keeps the header last; CURLOPT_ACCEPT_ENCODING then only makes
  // libcurl undo the compression. A caller's own Accept-Encoding gets the body as it came.
  if (out.askedForGzip) out.lines.push_back("Accept-Encoding: gzip");
  return out;
}

void appendCookie(std::string& header, std::string_view name, std::string_view value) {
  if (!header.empty()) header += "; ";
  for (char c : name) header += (c == '\r' || c == '\n') ? '-' : c;
  header += '=';
  std::string v;
  for (char c : value)
    if (isCookieValueByte(static_cast<unsigned char>(c))) v += c;
  if (v.find_first_of(" ,") != std::string::npos) v = "\"" + v + "\"";
  header += v;
}

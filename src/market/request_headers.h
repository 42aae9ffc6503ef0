// The header lines of one request as they go on the wire: the pure part of the market client, kept
// apart from libcurl so that its rules can be tested without a server.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// Sent when the request holds no "User-Agent" header.
inline constexpr std::string_view kDefaultUserAgent = "shopmirror/1.0";
// The desktop browser that both markets' borrowed sessions present, as their exports came from one.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/101.0.4951.64 Safari/537.36";

// What libcurl is given for one hop of a request.
struct HopHeaders {
  // For CURLOPT_HTTPHEADER, in order. libcurl writes Host, then the User-Agent, then these: the
  // length (a request with a body), the other headers in ascending byte order of their names, the
  // blanking of libcurl's own Accept / Expect / Content-Type, and last our own Accept-Encoding.
  std::vector<std::string> lines;
  std::string userAgent;     // for CURLOPT_USERAGENT; empty sends none
  bool askedForGzip = true;  // we asked for gzip ourselves, so libcurl must undo it
};

// `headers` are the call's and the session's headers under canonical names, without Cookie;
// `cookie` is the whole Cookie header (the session's common cookies, then the stored ones).
// `sendSensitive` is false once a redirect chain has left the first host: Authorization and Cookie
// then stay behind. A header that cannot be sent safely (a bad name, a control character in the
// value) is an error that names the header, never its value (it may be a token).
tl::expected<HopHeaders, std::string> hopHeaders(std::string_view method,
                                                 const std::map<std::string, std::string>& headers, bool sendSensitive,
                                                 std::string_view cookie, std::size_t bodySize);

// Appends one cookie to a Cookie header as the header may carry it: in a name CR and LF become "-";
// a value loses every byte a cookie value may not hold and is quoted when it then holds a blank or a
// comma.
void appendCookie(std::string& header, std::string_view name, std::string_view value);

// Reading the browser's exports of a market login: pure functions from file text to the cookies and
// headers to set on a session. They never fail and never read outside the text they are given; the
// stages in buff_session.cpp and check_uu.cpp put the results on the sessions. A text that starts with
// a UTF-8 byte-order mark (an export saved again by Notepad) reads as the same text without it.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImportedCookie {
  std::string name;
  std::string value;
  std::string path;

  bool operator==(const ImportedCookie&) const = default;
};

// What a HAR capture gives: the request headers of the Buff entries (names exactly as the capture
// writes them; a later value under the same name replaces an earlier one) and the response cookies
// of those entries, in capture order, all but those too large for a browser (cookieFitsSize).
struct HarImport {
  std::map<std::string, std::string> headers;
  std::vector<ImportedCookie> cookies;
};

// Reads a HAR capture. Only entries whose request address begins with `buffOrigin` + "/" count.
// Pseudo-headers (":authority"), "Cookie" and "Accept-Encoding" (any case) are never taken.
HarImport parseHarCapture(std::string_view text, std::string_view buffOrigin);

// What a browser cookie export for Buff gives: the accepted cookies in file order, and whether an
// element with a foreign domain stopped the reading (the cookies before it are kept).
struct BuffCookieImport {
  std::vector<ImportedCookie> cookies;
  bool foreignDomain = false;
};

// Reads "buff.txt": the whole text as one JSON value taken as a list. Every element's "domain" must
// contain `cookieDomain` (tested first); an element whose value holds a double quote, or that is too
// large for a browser (cookieFitsSize), is skipped.
BuffCookieImport parseBuffCookieList(std::string_view text, std::string_view cookieDomain);

// Reads "youpin.txt": the whole text as one JSON value taken as a list; the accepted cookies in file
// order (an element whose value holds a double quote, or that is too large for a browser, is
// skipped). No domain test here.
std::vector<ImportedCookie> parseYoupinCookieList(std::string_view text);

// Why the text of buff.txt or youpin.txt is not a browser's cookie export (a JSON list): None when it
// starts like JSON (or is empty, which the stages tell of themselves).
enum class ExportProblem {
  None,
  Utf16,           // saved as UTF-16 ("Unicode" in Notepad)
  RequestHeader,   // a request's Cookie header pasted in: name=value; name=value
  TextBeforeJson,  // something before the first [ or {
  NotJson,         // no JSON at all (a Netscape cookies.txt, a note)
};
ExportProblem exportProblem(std::string_view text);

// Decrypts an encrypted capture: AES-256 in ECB mode, each whole 16-byte block by itself, then drops
// as many bytes from the end as the last decrypted byte says. Bytes after the last whole block are
// ignored, and a pad count larger than the data drops all of it. Empty text when there is no key or
// the cipher cannot run.
std::string decryptCapture(std::string_view data, const std::optional<std::array<unsigned char, 32>>& key);

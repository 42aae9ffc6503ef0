// Test material for the market sessions and account checks: browser exports (HAR captures,
// encrypted captures) and market replies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HarEntry {
  std::string url;
  NameValues requestHeaders;
  NameValues responseCookies;
};

// The JSON text of a HAR capture holding these entries (with the other keys a browser writes).
std::string harCapture(const std::vector<HarEntry>& entries);

// A JSON object of `fields` (name, raw JSON value) in order, with the values named in `changes`
// replaced, or left out where the change is std::nullopt; changed names that are not among the
// fields are added at the end.
using FieldChanges = std::map<std::string, std::optional<std::string>>;
std::string jsonFields(const NameValues& fields, const FieldChanges& changes = {});

// A JSON string literal for `text` (quotes and backslashes escaped).
std::string jsonQuote(std::string_view text);

// The capture key of the tests, as SHOPMIRROR_CSGO_KEY takes it (64 hex digits).
extern const char* const kTestCaptureKeyHex;

// An encrypted capture of `plain`: AES-256-ECB under the key, padded as the captures are (PKCS#7:
// the last byte counts the pad bytes).
std::string encryptCapture(std::string_view plain, std::string_view keyHex = kTestCaptureKeyHex);
// `plain` (whole 16-byte blocks) encrypted block by block with nothing added, so a test chooses the
// last decrypted byte itself.
std::string encryptBlocks(std::string_view plain, std::string_view keyHex = kTestCaptureKeyHex);

}  // namespace testsupport

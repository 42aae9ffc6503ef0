#include "market/session_import.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "market/cookie_store.h"
#include "text/json_read.h"
#include "text/text.h"

namespace {

// A request header of a capture that the session must not copy: the protocol's pseudo-headers, the
// browser's own cookies (the session sends the response cookies instead) and its compression offer
// (the session handles compression itself).
bool skippedHarHeader(std::string_view name) {
  if (!name.empty() && name.front() == ':') return true;
  std::string lower = asciiLower(name);
  return lower == "cookie" || lower == "accept-encoding";
}

// One element of a browser's cookie export (a JSON list of objects with "name", "value", "path"):
// nullopt for a value that holds a double quote (an export that was edited or broken) and for a
// cookie too large for a browser.
std::optional<ImportedCookie> readExportedCookie(const JsonValue& c) {
  std::string name = readString(c.get("name"));
  std::string value = readString(c.get("value"));
  if (value.find('"') != std::string::npos || !cookieFitsSize(name, value)) return std::nullopt;
  return ImportedCookie{std::move(name), std::move(value), readString(c.get("path"))};
}

}  // namespace

HarImport parseHarCapture(std::string_view text, std::string_view buffOrigin) {
  HarImport out;
  std::string prefix = std::string(buffOrigin) + "/";
  JsonValue root = jsonRoot(text);
  for (const JsonValue& entry : readList(root.get("log.entries"))) {
    if (!readText(entry.get("request.url")).starts_with(prefix)) continue;
    for (const JsonValue& h : readList(entry.get("request.headers"))) {
      std::string name = readText(h.get("name"));
      if (skippedHarHeader(name)) continue;
      out.headers[name] = readText(h.get("value"));
    }
    for (const JsonValue& c : readList(entry.get("response.cookies"))) {
      std::string name = readText(c.get("name"));
      std::string value = readText(c.get("value"));
      // A browser would have refused it; a capture edited by hand may still hold it.
      if (!cookieFitsSize(name, value)) continue;
      out.cookies.push_back({std::move(name), std::move(value), std::string()});
    }
  }
  return out;
}

BuffCookieImport parseBuffCookieList(std::string_view text, std::string_view cookieDomain) {
  BuffCookieImport out;
  for (const JsonValue& c : readList(jsonWhole(withoutByteOrderMark(text)))) {
    if (readString(c.get("domain")).find(cookieDomain) == std::string::npos) {
      out.foreignDomain = true;
      return out;
    }
    if (auto cookie = readExportedCookie(c)) out.cookies.push_back(std::move(*cookie));
  }
  return out;
}

std::vector<ImportedCookie> parseYoupinCookieList(std::string_view text) {
  std::vector<ImportedCookie> out;
  for (const JsonValue& c : readList(jsonWhole(withoutByteOrderMark(text))))
    if (auto cookie = readExportedCookie(c)) out.push_back(std::move(*cookie));
  return out;
}

ExportProblem exportProblem(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
      text.substr(0, 2).find('\0') != std::string_view::npos)
    return ExportProblem::Utf16;
  const std::string_view body = trimBlanks(withoutByteOrderMark(text));
  if (body.empty() || body.front() == '[' || body.front() == '{') return ExportProblem::None;
  const std::size_t json = body.find_first_of("[{");
  const std::string lower = asciiLower(body.substr(0, std::min<std::size_t>(body.size(), 7)));
  if (json == std::string_view::npos && (lower == "cookie:" || body.find('=') != std::string_view::npos))
    return ExportProblem::RequestHeader;
  if (json != std::string_view::npos) return ExportProblem::TextBeforeJson;
  return ExportProblem::NotJson;
}

std::string decryptCapture(std::string_view data, const std::optional<std::array<unsigned char, 32>>& key) {
  constexpr std::size_t kBlock = 16;
  // Only whole blocks are decrypted; a trailing partial block is not part of any valid capture.
  std::size_t whole = data.size() / kBlock * kBlock;
  if (!key || whole == 0) return {};

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return {};
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key->data(), nullptr) != 1) return {};
  // The padding is ours to handle: the library is not to check or strip it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

  std::string plain(whole, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t done = 0;
  // EVP takes int lengths: feed a large capture in slices that are whole blocks.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (done < whole) {
    std::size_t n = std::min(kSlice, whole - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n)
      return {};
    done += n;
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + done, &tail) != 1 || tail != 0) return {};

  // The last byte counts the pad bytes; the pad bytes themselves are not examined.
  std::size_t pad = static_cast<unsigned char>(plain.back());
  plain.resize(plain.size() - std::min(pad, plain.size()));
  return plain;
}

/*
 * Builds, as strings, the browser exports and JSON replies that market tests feed to the code
 * under test. The JSON helpers compose by concatenation: jsonQuote makes the literals, and
 * jsonFields and harCapture assemble them into objects. The two encrypt functions share one AES
 * routine and differ only in whether padding is added. Nothing is kept between calls.
 */
#include "market_fixtures.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace testsupport {

const char* const kTestCaptureKeyHex = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

// Bytes other than quotes and backslashes, control characters included, are copied unchanged.
std::string jsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

namespace {

std::string nameValueList(const NameValues& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += "{\"name\":" + jsonQuote(items[i].first) + ",\"value\":" + jsonQuote(items[i].second) + "}";
  }
  return out + "]";
}

std::string aesEcb(std::string_view plain, std::string_view keyHex, bool pad) {
  if (keyHex.size() != 64) throw std::runtime_error("capture key must be 64 hex digits");
  unsigned char key[32];
  for (int i = 0; i < 32; ++i)
    key[i] = static_cast<unsigned char>(std::stoi(std::string(keyHex.substr(2 * i, 2)), nullptr, 16));
  // The unique_ptr frees the context on the throwing paths too.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1)
    throw std::runtime_error("AES init failed");
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  // One block of slack, because padding always adds 1 to 16 bytes: 5 bytes encrypt to 16, and 16
  // bytes to 32. The resize at the end cuts the string to what was written.
  std::string out(plain.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1)
    throw std::runtime_error("AES encryption failed");
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

// Values are raw JSON, so a string has to come in already quoted. Fields {a: 1, b: 2} with changes
// {b: nullopt, c: 3} give {"a":1,"c":3}.
std::string jsonFields(const NameValues& fields, const FieldChanges& changes) {
  std::string out;
  auto add = [&out](const std::string& name, const std::string& raw) {
    out += (out.empty() ? "{" : ",") + jsonQuote(name) + ":" + raw;
  };
  for (const auto& [name, raw] : fields) {
    // Three cases: no change keeps the value, a change with a value replaces it, and nullopt
    // matches neither branch and drops the field.
    auto it = changes.find(name);
    if (it == changes.end())
      add(name, raw);
    else if (it->second)
      add(name, *it->second);
  }
  // Added names come in the map's sorted order, and a nullopt for an unknown name does nothing.
  for (const auto& [name, raw] : changes) {
    bool known = false;
    for (const auto& f : fields) known = known || f.first == name;
    if (!known && raw) add(name, *raw);
  }
  return out.empty() ? "{}" : out + "}";
}

std::string harCapture(const std::vector<HarEntry>& entries) {
  std::string out =
      R"({"log":{"version":"1.2","creator":{"name":"WebInspector","version":"537.36"},"pages":[],"entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HarEntry& e = entries[i];
    if (i) out += ",";
    out += R"({"startedDateTime":"2024-05-01T08:00:00.000Z","request":{"method":"GET","url":)" + jsonQuote(e.url) +
           R"(,"httpVersion":"http/2.0","headers":)" + nameValueList(e.requestHeaders) +
           R"(,"queryString":[],"cookies":[]},"response":{"status":200,"headers":[],"cookies":)" +
           nameValueList(e.responseCookies) + R"(},"timings":{"wait":12.5}})";
  }
  return out + "]}}";
}

std::string encryptCapture(std::string_view plain, std::string_view keyHex) { return aesEcb(plain, keyHex, true); }

std::string encryptBlocks(std::string_view plain, std::string_view keyHex) {
  // Without padding a partial last block cannot be encrypted, so it is refused here with a clear
  // message.
  if (plain.size() % 16 != 0) throw std::runtime_error("encryptBlocks takes whole blocks");
  return aesEcb(plain, keyHex, false);
}

}  // namespace testsupport

#include "market/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

std::string hmacSha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty key or message is valid; OpenSSL only needs a pointer that is not null.
  static const unsigned char kNothing = 0;
  const auto* k = key.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(key.data());
  const auto* m = message.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(message.data());
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), m, message.size(), out, &size)) return {};
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

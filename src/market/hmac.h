// HMAC-SHA256 and base64 for the robots that check a signature (DingTalk 加签, Feishu 签名校验).
// The one place besides the session importer that uses OpenSSL.
#pragma once

#include <string>
#include <string_view>

// The 32 bytes of HMAC-SHA256 of `message` under `key`.
std::string hmacSha256(std::string_view key, std::string_view message);

// Standard base64 (RFC 4648, "+" and "/", padded with "=").
std::string base64Encode(std::string_view bytes);

// Hashing of keys that come from the markets. The standard library's string hash has a fixed seed,
// so a market could choose ids that all land in one bucket and make every lookup a linear scan.
// SipHash with a key drawn at random once per process cannot be aimed at that way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// SipHash-2-4 of `bytes` under the process's random key.
std::uint64_t keyedHash(std::string_view bytes);

// SipHash-2-4 under an explicit key (tests check it against the published vectors).
std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// For unordered containers of market ids.
struct KeyedHash {
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(keyedHash(s)); }
  std::size_t operator()(std::int64_t v) const noexcept;
};

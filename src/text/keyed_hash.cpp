/*
 * Hashes bytes with SipHash-2-4 under a key drawn once per process, so results can differ between
 * runs and must not be stored. Integers become eight bytes first, then take the same path as text.
 */
#include "text/keyed_hash.h"

#include <cstring>
#include <random>

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Builds the word by shifts, so neither the host's byte order nor the alignment of `p` matters.
std::uint64_t readLe64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct ProcessKey {
  std::uint64_t k0, k1;
  ProcessKey() {
    std::random_device rd;
    k0 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    k1 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }
};

}  // namespace

std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(readLe64(p + i));
  // The length modulo 256 fills the top byte, the 0 to 7 leftover bytes the low ones: 11 bytes
  // give 0x0B on top and bytes 8 to 10 below.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = 0; i < n % 8; ++i) last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyedHash(std::string_view bytes) {
  // Initialized once, on the first call, even with several threads; a changing key would give
  // equal bytes different hashes.
  static const ProcessKey key;
  return sipHash24(key.k0, key.k1, bytes);
}

std::size_t KeyedHash::operator()(std::int64_t v) const noexcept {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
  return static_cast<std::size_t>(keyedHash(std::string_view(reinterpret_cast<const char*>(b), 8)));
}

#include "text/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

TEST(KeyedHash, SipHashMatchesThePublishedVectors) {
  // Key 00..0f; messages 00, 00 01, ... (the reference implementation's vectors).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string msg;
  EXPECT_EQ(sipHash24(k0, k1, msg), 0x726fdb47dd0e0e31ULL);
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  EXPECT_EQ(sipHash24(k0, k1, msg), 0xa129ca6149be45e5ULL);
  msg += static_cast<char>(15);
  EXPECT_EQ(sipHash24(k0, k1, msg), 0x3f2acc7f57c29bdbULL);
}

TEST(KeyedHash, TheProcessKeyIsNotAFixedOne) {
  // With the all-zero key an attacker could precompute collisions.
  EXPECT_NE(keyedHash("501"), sipHash24(0, 0, "501"));
  EXPECT_EQ(keyedHash("501"), keyedHash("501"));
  EXPECT_EQ(KeyedHash{}(std::int64_t{501}), KeyedHash{}(std::int64_t{501}));
}

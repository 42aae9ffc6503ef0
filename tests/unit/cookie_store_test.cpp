// The session cookie store: what a reply may set and what a later request gets back.
#include "market/cookie_store.h"

#include <gtest/gtest.h>

#include "market/market_client.h"

namespace {

// It lies between the fixed Expires dates of the scenarios, so 1970 and 2015 are already past and
// 2100 is still ahead, whatever the machine's clock says.
constexpr std::int64_t T0 = 1'700'000'000;  // 2023-11-14

CookieAddress at(const std::string& host, const std::string& path = "/", bool https = true) {
  return {https, host, path};
}

// Keeps the order in which cookiesFor returns the cookies, so an expected "a=1; b=2" checks order
// as well as content. An empty text means that no cookie goes there.
std::string sent(CookieStore& store, const CookieAddress& to, std::int64_t now) {
  std::string out;
  for (const StoredCookie& c : store.cookiesFor(to, now)) out += (out.empty() ? "" : "; ") + c.name + "=" + c.value;
  return out;
}

struct SetEvent {
  CookieAddress from;
  std::string line;
  std::int64_t now = T0;
};
struct Expect {
  CookieAddress to;
  std::string cookies;
  std::int64_t now = T0;
};
// The sets are all applied before the first expectation is read, so an expectation sees the end
// state, and its own time decides what has expired.
struct Scenario {
  const char* name;
  std::vector<SetEvent> sets;
  std::vector<Expect> expects;
};

TEST(CookieStore, Rules) {
  // The default path is the request path up to its last slash: "/info" gives "/", so a cookie set
  // from here without a Path goes to every path, while "/shop/items/list" gives "/shop/items",
  // which a request for "/shop" does not match.
  const CookieAddress www = at("www.youpin898.com", "/info");  // default path "/"
  // Several rows sit exactly on an edge. Max-Age=60 set at T0 is still sent at T0 + 59 and gone at
  // T0 + 60, and it wins over a past Expires. Max-Age=060 is not taken as 60, so that cookie
  // outlives the minute. A one-byte name with a 4095-byte value makes 4096 and is kept; one byte
  // more is refused, and b stays 1. A removal must name the same path: the one for "/other" leaves
  // the c at "/" alone.
  const Scenario scenarios[] = {
      {"host-only without Domain",
       {{www, "a=1"}},
       {{at("www.youpin898.com"), "a=1"}, {at("api.youpin898.com"), ""}, {at("youpin898.com"), ""}}},
      {"Domain covers the domain and its subdomains",
       {{www, "a=1; Domain=youpin898.com"}, {www, "b=2; Domain=.YOUPIN898.com"}},
       {{at("api.youpin898.com"), "a=1; b=2"},
        {at("youpin898.com"), "a=1; b=2"},
        {at("x.api.youpin898.com"), "a=1; b=2"},
        {at("evilyoupin898.com"), ""}}},
      {"Domain of another site or a public suffix is refused",
       {{www, "a=1; Domain=other.com"},
        {www, "b=1; Domain=com"},
        {at("shop.com.cn"), "c=1; Domain=com.cn"},
        {www, "d=1; Domain=..youpin898.com"},
        {www, "e=1; Domain=youpin898.com."}},
       {{at("www.youpin898.com"), ""}, {at("other.com"), ""}, {at("x.com"), ""}, {at("shop.com.cn"), ""}}},
      {"a public suffix that is the host itself gives a host-only cookie",
       {{at("github.io"), "a=1; Domain=github.io"}},
       {{at("github.io"), "a=1"}, {at("x.github.io"), ""}}},
      {"an IP host accepts only itself as Domain",
       {{at("127.0.0.1"), "a=1; Domain=127.0.0.1"}, {at("127.0.0.1"), "b=1; Domain=0.0.1"}},
       {{at("127.0.0.1"), "a=1"}}},
      {"Path and the default path",
       {{www, "a=1; Path=/api"},
        {at("www.youpin898.com", "/shop/items/list"), "b=1"},
        {at("www.youpin898.com", "/user/info"), "c=1; Path=rel"}},
       {{at("www.youpin898.com", "/api"), "a=1"},
        {at("www.youpin898.com", "/api/x"), "a=1"},
        {at("www.youpin898.com", "/apix"), ""},
        {at("www.youpin898.com", "/shop/items/x"), "b=1"},
        {at("www.youpin898.com", "/shop"), ""},
        {at("www.youpin898.com", "/user/x"), "c=1"},
        {at("www.youpin898.com", "/"), ""}}},
      {"Secure cookies only over https",
       {{www, "a=1; Secure"}, {www, "b=1"}},
       {{at("www.youpin898.com", "/", true), "a=1; b=1"}, {at("www.youpin898.com", "/", false), "b=1"}}},
      {"Max-Age and Expires",
       {{www, "a=1; Max-Age=60"},
        {www, "b=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
        {www, "c=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT"},
        {www, "d=1; Expires=not a date"},
        {www, "e=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
        {www, "f=1; Max-Age=060"}},
       {{at("www.youpin898.com"), "a=1; c=1; d=1; e=1; f=1", T0 + 59},
        {at("www.youpin898.com"), "c=1; d=1; f=1", T0 + 60}}},
      {"expiry removes the stored cookie",
       {{www, "a=1"},
        {www, "b=1"},
        {www, "c=1"},
        {www, "a=; Max-Age=0", T0 + 1},
        {www, "b=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT", T0 + 1},
        {www, "c=1; Max-Age=-5; Path=/other", T0 + 1}},
       {{at("www.youpin898.com", "/user/x"), "c=1", T0 + 2}}},
      {"a cookie whose name and value pass 4096 bytes is refused and leaves the stored one as it was",
       {{www, "a=" + std::string(4095, 'v')},
        {www, "b=1"},
        {www, "b=" + std::string(4096, 'w')},
        {www, std::string(4097, 'n') + "="},
        {www, "d=" + std::string(256 * 1024, 'x')}},
       {{at("www.youpin898.com"), "a=" + std::string(4095, 'v') + "; b=1"}}},
      {"lines that cannot be read are dropped",
       {{www, "a b=1"}, {www, "c=x\"y"}, {www, "novalue"}, {www, "=1"}, {www, "d=\"x y\""}, {www, " e = 2 ; Path=/"}},
       {{at("www.youpin898.com", "/user/x"), "d=x y; e=2"}}},
      {"longer paths first, then the older; a replaced cookie keeps its place",
       {{www, "b=1; Path=/", T0},
        {www, "a=1; Path=/", T0 + 1},
        {www, "c=1; Path=/api", T0 + 2},
        {www, "b=2; Path=/", T0 + 3},
        {www, "a=3; Path=/api/v1", T0 + 3}},
       {{at("www.youpin898.com", "/api/v1/x"), "a=3; c=1; b=2; a=1", T0 + 4}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Each scenario needs a new store, because the names a, b and c are reused and a leftover
    // would change the next result.
    CookieStore store(&parseHttpDate);
    for (const SetEvent& e : s.sets) store.setCookies(e.from, {e.line}, e.now);
    for (const Expect& x : s.expects)
      EXPECT_EQ(sent(store, x.to, x.now), x.cookies) << x.to.host << x.to.path << " at " << x.now - T0;
  }
}

TEST(CookieStore, ASecureCookieFromPlainHttpIsDropped) {
  CookieStore store(&parseHttpDate);
  // Both lines arrive in one call, so refusing a must not cost b.
  store.setCookies(at("www.youpin898.com", "/", false), {"a=1; Secure", "b=2"}, T0);
  store.setCookies(at("www.youpin898.com"), {"c=3; Secure"}, T0);
  EXPECT_EQ(sent(store, at("www.youpin898.com"), T0), "b=2; c=3");
}

TEST(CookieStore, AFloodKeepsTheNewestWithinTheCaps) {
  CookieStore store(&parseHttpDate);
  // One domain setting ever new cookies keeps its newest kMaxPerDomain.
  for (int i = 0; i < 1000; ++i) store.setCookies(at("www.youpin898.com"), {"c" + std::to_string(i) + "=v"}, T0);
  // Stops the test on a wrong count, because the expected text below is built from this cap.
  ASSERT_EQ(store.size(), CookieStore::kMaxPerDomain);
  std::string expected;
  // The cookies share T0 and the path, so arrival order alone decides which are evicted and how
  // the rest are listed.
  for (int i = 1000 - static_cast<int>(CookieStore::kMaxPerDomain); i < 1000; ++i)
    expected += (expected.empty() ? "" : "; ") + ("c" + std::to_string(i) + "=v");
  EXPECT_EQ(sent(store, at("www.youpin898.com"), T0), expected);

  // Many domains: the store as a whole keeps its newest kMaxCookies, the oldest domains' go first.
  for (int d = 0; d < 40; ++d)
    for (int i = 0; i < 100; ++i)
      store.setCookies(at("h" + std::to_string(d) + ".youpin898.com"), {"k" + std::to_string(i) + "=v"}, T0);
  EXPECT_EQ(store.size(), CookieStore::kMaxCookies);
  EXPECT_EQ(sent(store, at("www.youpin898.com"), T0), "");
  // The cut between h9 and h10 fits a cap of 3000: the 30 hosts h10 to h39 with 100 cookies each.
  EXPECT_EQ(sent(store, at("h9.youpin898.com"), T0), "");
  EXPECT_NE(sent(store, at("h10.youpin898.com"), T0), "");
  EXPECT_NE(sent(store, at("h39.youpin898.com"), T0), "");
  // A replaced cookie and a removed one keep the counts right.
  store.setCookies(at("h39.youpin898.com"), {"k0=new", "k1=; Max-Age=0"}, T0);
  // Replacing k0 takes no new place and evicts nothing, while removing k1 frees one, hence one
  // below the cap.
  EXPECT_EQ(store.size(), CookieStore::kMaxCookies - 1);
}

// The number of labels does not settle the question: com.cn is a suffix and youpin898.com is not,
// though both have two.
TEST(CookieStore, PublicSuffixList) {
  EXPECT_TRUE(isPublicSuffix("com"));
  EXPECT_TRUE(isPublicSuffix("com.cn"));
  EXPECT_TRUE(isPublicSuffix("github.io"));
  EXPECT_FALSE(isPublicSuffix("youpin898.com"));
  EXPECT_FALSE(isPublicSuffix("buff.163.com"));
}

}  // namespace

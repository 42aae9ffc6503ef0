// The request bodies, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/log.h"
#include "market/records.h"
#include "text/json_read.h"
#include "text/json_write.h"

namespace {

// The one id fills both id fields and the one price both price fields, so expected bodies show
// each value twice. IsCanLease and IsCanSold are not set here: the false and true in the expected
// bodies are the record's own defaults.
SellItem sellItem(std::int64_t id, double price, std::string remark) {
  SellItem v;
  v.CommodityTemplateID = id;
  v.ID = id;
  v.Charge = price;
  v.Price = price;
  v.Remark = std::move(remark);
  return v;
}

// Asset and template ids are separate arguments, so a test can give them different values, such as
// 77 and 42, and a swap of the two in the output would show.
ItemInfo itemInfo(std::int64_t asset, std::int64_t templ, double price, std::string remark) {
  ItemInfo v;
  v.AssetID = asset;
  v.CommodityTemplateID = templ;
  v.Remark = std::move(remark);
  v.Charge = price;
  v.Price = price;
  return v;
}

// Gives the written body for a record that must be writable. The expectation is not fatal, so
// after a failure the function still returns, with an empty string that then fails the caller's
// comparison too. The error is read only when the expectation has failed, as gtest evaluates the
// streamed message only then.
template <typename T>
std::string body(const T& record) {
  const auto t = toJson(record);
  EXPECT_TRUE(t.has_value()) << t.error();
  return t.value_or("");
}

// The reason a record cannot be written; empty when it can.
template <typename T>
std::string failure(const T& record) {
  const auto t = toJson(record);
  // Should a body be written after all, this fails and the empty return makes the caller's own
  // check fail as well.
  EXPECT_FALSE(t.has_value());
  return t ? std::string() : t.error();
}

// Whole bodies are compared, so field order, spacing and number forms all count. An empty remark
// is left out of a SellItem but written as "" in an ItemInfo.
TEST(JsonWrite, RecordsInFieldOrder) {
  EXPECT_EQ(body(sellItem(501, 12.13, "")),
            R"({"commodityTemplateId":501,"id":501,"charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true})");
  EXPECT_EQ(
      body(itemInfo(77, 42, 12.13, "")),
      R"({"assetId":77,"commodityTemplateId":42,"remark":"","charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true})");
  // A remark goes last in a SellItem and third in an ItemInfo; negative ids keep their sign.
  SellItem s = sellItem(-3, 0.5, "A");
  s.IsCanLease = true;
  s.IsCanSold = false;
  EXPECT_EQ(
      body(s),
      R"({"commodityTemplateId":-3,"id":-3,"charge":0.5,"price":0.5,"IsCanLease":true,"IsCanSold":false,"remark":"A"})");
  // The 64-bit limits must come out digit for digit. Passing through a double would turn the
  // maximum, ending in 807, into 2^63, ending in 808. A whole price such as 98 gets no decimal
  // point.
  EXPECT_EQ(
      body(itemInfo(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 98, "备注")),
      R"({"assetId":9223372036854775807,"commodityTemplateId":-9223372036854775808,"remark":"备注","charge":98,"price":98,"IsCanLease":false,"IsCanSold":true})");
}

TEST(JsonWrite, Envelopes) {
  SellOrders orders;
  orders.Items = {sellItem(501, 12.13, "A"), sellItem(502, 98, "A")};
  EXPECT_EQ(
      body(orders),
      R"({"items":[{"commodityTemplateId":501,"id":501,"charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true,"remark":"A"},{"commodityTemplateId":502,"id":502,"charge":98,"price":98,"IsCanLease":false,"IsCanSold":true,"remark":"A"}]})");

  onSellItem sale;
  sale.ItemInfos = {itemInfo(77, 42, 12.13, "")};
  sale.Key = "k<\"ey\">";
  EXPECT_EQ(
      body(sale),
      R"({"gameId":"730","itemInfos":[{"assetId":77,"commodityTemplateId":42,"remark":"","charge":12.13,"price":12.13,"IsCanLease":false,"IsCanSold":true}],"key":"k\u003c\"ey\"\u003e"})");

  // Empty lists are written as [] and an empty key as "", neither dropped nor null. The gameId is
  // never set in this test, so "730" comes from the default.
  EXPECT_EQ(body(SellOrders{}), R"({"items":[]})");
  EXPECT_EQ(body(onSellItem{}), R"({"gameId":"730","itemInfos":[],"key":""})");
}

// JSON has no form for NaN or infinity, so toJson must return an error that names the value.
TEST(JsonWrite, NonFiniteNumbersAreErrorsNotBodies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  SellItem bad = sellItem(1, 1, "");
  bad.Price = nan;
  ItemInfo badInfo = itemInfo(1, 2, 3, "");
  badInfo.Charge = -inf;

  EXPECT_NE(failure(bad).find("NaN"), std::string::npos);
  EXPECT_NE(failure(badInfo).find("-Inf"), std::string::npos);

  // One bad record spoils the whole envelope, wherever it stands.
  SellOrders orders;
  // The bad record stands last here and first in the sale below, so stopping the check after the
  // first item, or looking only at the last, would be caught.
  orders.Items = {sellItem(1, 1, ""), sellItem(2, inf, "")};
  EXPECT_NE(failure(orders), "");
  onSellItem sale;
  sale.ItemInfos = {badInfo, itemInfo(3, 4, 5, "")};
  EXPECT_NE(failure(sale), "");
}

struct FloatCase {
  double value;
  const char* text;
};

// Plain decimals are used for magnitudes from 1e-6 up to but not including 1e21, and exponents
// outside that range: 1e-6 gives 0.000001 but 9.99999e-7 keeps its exponent. Positive exponents
// carry a plus sign and none is padded with zeros. The literal 9007199254740993.0 has no exact
// double, so it is already 9007199254740992 before it is written.
TEST(JsonWrite, FloatForms) {
  const FloatCase cases[] = {
      {0, "0"},
      {98, "98"},
      {12.13, "12.13"},
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {18.904999999999998, "18.904999999999998"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {-1.2345e-10, "-1.2345e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The writer appends, so each case needs a fresh string.
    std::string out;
    EXPECT_TRUE(appendJsonFloat(out, c.value));
    EXPECT_EQ(out, c.text);
    // Every written form reads back as the same double.
    EXPECT_EQ(readNumber(jsonWhole(out)), c.value);
  }
  // The existing "x" shows that a refused number leaves the buffer as it was, with no partial text
  // added.
  std::string out = "x";
  EXPECT_FALSE(appendJsonFloat(out, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(appendJsonFloat(out, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(out, "x");
}

struct StringCase {
  std::string in;
  const char* out;
};

TEST(JsonWrite, StringEscapes) {
  // Some literals are split in two because a hex escape takes every hex digit that follows: "\xFF"
  // directly before b would be read as one longer escape.
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\"\\/", R"("\"\\/")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x08\x0b\x0c\x1f", 6), R"("\u0000\u0001\u0008\u000b\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"自动上架 ✓ 😀", "\"自动上架 ✓ 😀\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      // Each byte that does not begin a valid sequence becomes one U+FFFD.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE4\xB8", R"("\ufffd\ufffd")"},  // truncated sequence
      {"\xE4\xB8"
       "A",
       R"("\ufffd\ufffdA")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80", R"("\ufffd")"},
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    // Unlike the float writer, this one has no result to check: invalid bytes are replaced, not
    // refused.
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The one escaper in its two forms: the bodies' and the log's differ exactly in \b and \f, DEL, the
// three HTML characters and U+2028/U+2029, and agree on everything else.
TEST(JsonWrite, TheBodyAndTheLogEscapeDifferOnlyWhereTheyShould) {
  // One input with its expected text in each form, so a change to either form shows up beside the
  // other.
  struct Case {
    std::string in;
    const char* body;
    const char* log;
  } cases[] = {
      // Where they differ.
      {"\b", R"("\u0008")", R"("\b")"},
      {"\f", R"("\u000c")", R"("\f")"},
      {"\x7f", "\"\x7f\"", R"("\u007f")"},
      {"<", R"("\u003c")", R"("<")"},
      {">", R"("\u003e")", R"(">")"},
      {"&", R"("\u0026")", R"("&")"},
      {"\xE2\x80\xA8", R"("\u2028")", "\"\xE2\x80\xA8\""},
      {"\xE2\x80\xA9", R"("\u2029")", "\"\xE2\x80\xA9\""},
      // Where they agree.
      {"\"\\/", R"("\"\\/")", R"("\"\\/")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")", R"("\u0000\u0001\u000b\u001f")"},
      {"\xE2\x80\xAA 价格 😀", "\"\xE2\x80\xAA 价格 😀\"", "\"\xE2\x80\xAA 价格 😀\""},
      {"a\xFF\xE4\xB8", R"("a\ufffd\ufffd\ufffd")", R"("a\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string body, log, logLine;
    // Without a third argument the body's form is used; the log's form has to be asked for.
    appendJsonString(body, c.in);
    appendJsonString(log, c.in, JsonEscapes::Log);
    // The log's own function must give the same text as the escaper called with JsonEscapes::Log,
    // so the two cannot drift apart.
    appendLogString(logLine, c.in);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(logLine, c.log) << "the log writes its strings in the log's form";
  }
}

// Only valid UTF-8 is used here, because an invalid byte becomes U+FFFD and could not come back.
// The explicit lengths keep the zero byte and what follows it, which a plain C string would cut
// off.
TEST(JsonWrite, StringsReadBackUnchanged) {
  for (const std::string& s : {std::string("remark \"quoted\" \\ <tag> & 中文 \n\t 😀 \xE2\x80\xA8"),
                               std::string("\x01\x1f\x7f", 3), std::string("a\0b", 3)}) {
    std::string out;
    appendJsonString(out, s);
    EXPECT_EQ(readString(jsonWhole(out)), s);
  }
}

}  // namespace

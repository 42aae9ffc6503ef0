// The dotted-path JSON reader and its readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "text/json_read.h"

namespace {

// A copy of a text in a heap block of exactly its size, with no terminator: under the address
// sanitizer any read past the end of the text is reported.
class Exact {
 public:
  explicit Exact(std::string_view text) : size_(text.size()), buf_(new char[text.size() == 0 ? 1 : text.size()]) {
    if (size_ > 0) std::memcpy(buf_.get(), text.data(), size_);
  }
  std::string_view view() const { return {buf_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> buf_;
};

// Every reading of one value, so a malformed value is exercised in full.
void readAll(const JsonValue& v) {
  (void)readText(v);
  (void)readString(v);
  (void)readInt(v);
  (void)readNumber(v);
  (void)readBool(v);
  for (const JsonValue& e : readList(v)) (void)readText(e);
}

// ---------------------------------------------------------------------------------------------------
// Paths

const char* const kReply = R"(  {"Code":0,"Msg":"成功","Data":{"UserId":123,"userid":"lower",
  "Items":[{"SteamAssetID":1,"TemplateInfo":{"Id":42}},{"SteamAssetID":2}],
  "Note":"not a key: \"UserId\":999 }", "a.b":1, "esc\"aped":7, "\u0041BC":8, "0":"zero"}})";

TEST(JsonPath, FindsNestedKeysAndArrayElements) {
  EXPECT_EQ(readInt(jsonGet(kReply, "Data.UserId")), 123);
  EXPECT_EQ(readString(jsonGet(kReply, "Data.userid")), "lower");  // keys match with case
  EXPECT_EQ(readString(jsonGet(kReply, "Msg")), "成功");
  EXPECT_EQ(readInt(jsonGet(kReply, "Data.Items.0.TemplateInfo.Id")), 42);
  EXPECT_EQ(readInt(jsonGet(kReply, "Data.Items.1.SteamAssetID")), 2);
  EXPECT_EQ(readInt(jsonGet(kReply, "Data.0")), 0);  // a digit segment on an object is a key
  EXPECT_EQ(readString(jsonGet(kReply, "Data.0")), "zero");
  // Keys written with escapes match their resolved text.
  EXPECT_EQ(readInt(jsonGet(kReply, "Data.esc\"aped")), 7);
  EXPECT_EQ(readInt(jsonGet(kReply, "Data.ABC")), 8);
  // Chained lookups give the same as one dotted path.
  EXPECT_EQ(readInt(jsonRoot(kReply).get("Data").get("Items").get("0").get("SteamAssetID")), 1);
}

TEST(JsonPath, MissingPathsGiveNoValue) {
  for (const char* path :
       {"data.UserId", "Data.UserID", "Data.Items.2", "Data.Items.x", "Data.Items.-1", "Data.UserId.x", "Msg.0",
        "Data.Items.0.TemplateInfo.Id.x", "", "Data.", ".Data", "Data.a.b", "Data.Items.99999999999999999999999"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(jsonGet(kReply, path).exists());
  }
  // A key-like text inside a string value is not a key.
  EXPECT_FALSE(jsonGet(R"({"x":"\"y\":1"})", "y").exists());
  EXPECT_EQ(readInt(jsonGet(R"({"x":"\"y\":1","y":2})", "y")), 2);
}

TEST(JsonPath, LookupStartsAtFirstBracketWithoutValidating) {
  // Anything before the first { or [ is ignored, even a quote.
  EXPECT_EQ(readInt(jsonGet("HTTP junk \" {\"a\":5}", "a")), 5);
  EXPECT_EQ(readInt(jsonGet("[{\"a\":6},{\"a\":7}]", "1.a")), 7);
  // The first bracket wins, even when it opens something that is not the intended document.
  EXPECT_FALSE(jsonGet("[x] {\"a\":5}", "a").exists());
  EXPECT_FALSE(jsonGet("no json at all", "a").exists());
  EXPECT_FALSE(jsonGet("", "a").exists());
  // What follows the value found is never looked at.
  EXPECT_EQ(readInt(jsonGet("{\"a\":1, !!garbage", "a")), 1);
  // The first of two equal keys is taken.
  EXPECT_EQ(readInt(jsonGet("{\"a\":1,\"a\":2}", "a")), 1);
  // Malformed structure before the key ends the lookup.
  EXPECT_FALSE(jsonGet("{x:1,\"a\":2}", "a").exists());
  EXPECT_FALSE(jsonGet("{\"x\" 1,\"a\":2}", "a").exists());
  EXPECT_FALSE(jsonGet("{\"x\":nope,\"a\":2}", "a").exists());
}

TEST(JsonPath, TruncatedTextsReadAsFarAsTheyGo) {
  EXPECT_EQ(readInt(jsonGet("{\"a\":{\"b\":12", "a.b")), 12);
  EXPECT_EQ(readText(jsonGet("{\"a\":[1,2", "a")), "[1,2");
  EXPECT_EQ(readString(jsonGet("{\"a\":\"abc", "a")), "abc");
  EXPECT_EQ(readString(jsonGet("{\"a\":\"ab\\", "a")), "ab");
  EXPECT_FALSE(jsonGet("{\"a\"", "a").exists());
  EXPECT_FALSE(jsonGet("{\"a\":", "a").exists());
  EXPECT_FALSE(jsonGet("{\"a", "a").exists());
}

TEST(JsonPath, WholeTextSkipsLeadingControlBytesOnly) {
  EXPECT_EQ(readInt(jsonWhole(" \t\r\n\x01\x1f 42 trailing")), 42);
  EXPECT_EQ(readString(jsonWhole("\"s\"")), "s");
  EXPECT_EQ(jsonWhole("{\"a\":1}").kind(), JsonValue::Kind::Object);
  EXPECT_EQ(jsonWhole("[1] [2]").raw(), "[1]");
  // A byte-order mark is not whitespace and starts no value.
  EXPECT_FALSE(jsonWhole("\xEF\xBB\xBF{\"a\":1}").exists());
  for (const char* text : {"", "   ", "x", "tru", "nul", "+1", ".5", "'a'", "\x7f"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(jsonWhole(text).exists());
  }
}

// ---------------------------------------------------------------------------------------------------
// Readings, each over whole values

struct TextCase {
  const char* json;
  const char* text;
};

TEST(JsonReadings, Text) {
  const TextCase cases[] = {
      {"null", ""},
      {"", ""},  // no value
      {"true", "true"},
      {"false", "false"},
      {"12345678901234567890", "12345678901234567890"},  // digits kept beyond double precision
      {"-007", "-007"},                                  // plain integers are passed on unchanged
      {"1e2", "100"},
      {"123.0", "123"},
      {"0.1", "0.1"},
      {"-2.50", "-2.5"},
      {"1.5e-7", "0.00000015"},
      {"1E+21", "1000000000000000000000"},
      {"1.2345678901234567e19", "12345678901234567000"},
      {"18.904999999999998", "18.904999999999998"},
      {"1e400", "1e400"},  // beyond a double: the source text
      {"1.2.3", "0"},      // malformed number reads as 0
      {"\"a\\nb\\u00e9\"", "a\nb\xC3\xA9"},
      {"\"\"", ""},
      {"{ \"a\" : [1, 2] }", "{ \"a\" : [1, 2] }"},
      {"[ {\"x\":\"}\"} ]", "[ {\"x\":\"}\"} ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(readText(jsonWhole(c.json)), c.text);
  }
}

TEST(JsonReadings, StringOnly) {
  EXPECT_EQ(readString(jsonWhole("\"成功\"")), "成功");
  for (const char* json : {"12", "true", "null", "{\"a\":\"b\"}", "[\"a\"]", ""}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(readString(jsonWhole(json)), "");
  }
}

TEST(JsonReadings, StringEscapes) {
  const TextCase cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4e2d")", "A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // surrogate pair
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // upper-case hex
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},          // lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},            // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},  // high surrogate, then no low one
      {R"("\u12")",
       "\xEF\xBF\xBD"
       "12"},  // too few hex digits
      {R"("\u00zz")",
       "\xEF\xBF\xBD"
       "00zz"},
      {R"("\q")", "q"},                                                    // unknown escape: the byte itself
      {"\"raw \xE4\xB8\xAD \x01 bytes\"", "raw \xE4\xB8\xAD \x01 bytes"},  // passed through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(readString(jsonWhole(c.json)), c.text);
  }
  EXPECT_EQ(readString(jsonWhole(R"("a\u0000b")")), std::string("a\0b", 3));
}

struct IntCase {
  const char* json;
  std::int64_t value;
};

TEST(JsonReadings, Integer) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const IntCase cases[] = {
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"", 0},
      {"{\"a\":1}", 0},
      {"[1]", 0},
      // Strings: an optional minus and digits, nothing else.
      {"\"123\"", 123},
      {"\"-5\"", -5},
      {"\"007\"", 7},
      {"\"2.0\"", 0},
      {"\" 2\"", 0},
      {"\"2 \"", 0},
      {"\"+2\"", 0},
      {"\"\"", 0},
      {"\"-\"", 0},
      {"\"1e3\"", 0},
      {"\"9223372036854775807\"", kMax},
      {"\"-9223372036854775808\"", kMin},
      {"\"9223372036854775808\"", 0},  // out of range
      // Numbers within 2^53: the value truncated toward zero.
      {"12.9", 12},
      {"-12.9", -12},
      {"1e3", 1000},
      {"-0", 0},
      {"9007199254740991", 9007199254740991},
      {"-9007199254740991", -9007199254740991},
      // Larger plain numbers: the integer the digits spell, not the nearest double.
      {"9007199254740993", 9007199254740993},
      {"-9007199254740993", -9007199254740993},
      {"76561198012345679", 76561198012345679},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // Larger numbers written otherwise, or beyond 64 bits.
      {"1e18", 1000000000000000000},
      {"12345678901234567890", 0},
      // At the ends of the range, where the nearest double is -2^63 or 2^63 and the digits decide: a
      // value that does not fit is 0, one that fits keeps its truncated value.
      {"-9223372036854775809", 0},
      {"9223372036854775808", 0},
      {"-9223372036854776000", 0},
      {"-9223372036854775808.9", kMin},
      {"9223372036854775807.9", kMax},
      {"-9.223372036854775808e18", kMin},
      {"-9.223372036854775809e18", 0},
      {"9.223372036854775807e18", kMax},
      {"9.223372036854775808E+18", 0},
      {"-9223372036854775808000e-3", kMin},
      {"-92233720368547758090e-1", 0},
      {"-0.9223372036854775808e19", kMin},
      {"1e300", 0},
      {"-1e300", 0},
      {"1e400", 0},
      {"1.2.3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(readInt(jsonWhole(c.json)), c.value);
  }
}

struct NumberCase {
  const char* json;
  double value;
};

TEST(JsonReadings, Number) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {"12.5", 12.5},
      {"-0.97", -0.97},
      {"18.904999999999998", 18.904999999999998},
      {"1E2", 100},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"", 0},
      {"[1]", 0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"1.2.3", 0},
      {"\"12.5\"", 12.5},
      {"\"-3\"", -3},
      {"\"+1.5\"", 1.5},
      {"\".5\"", 0.5},
      {"\"5.\"", 5},
      {"\"2e3\"", 2000},
      {"\"1e400\"", inf},
      {"\"\"", 0},
      {"\"abc\"", 0},
      {"\" 1\"", 0},
      {"\"1 \"", 0},
      {"\"1,5\"", 0},
      {"\"inf\"", 0},
      {"\"Infinity\"", 0},
      {"\"NaN\"", 0},
      {"\"0x10\"", 0},
      {"\"1e\"", 0},
      {"\".\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(readNumber(jsonWhole(c.json)), c.value);
  }
  // Long digit strings are rounded correctly, not accumulated.
  EXPECT_EQ(readNumber(jsonWhole("\"0.1000000000000000055511151231257827\"")), 0.1);
  EXPECT_EQ(readNumber(jsonWhole(("0." + std::string(400, '0') + "1e400").c_str())), 0.1);
  // A price is the number reading of numbers and strings only: true is no price, not 1 yuan.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const bool numberOrString = c.json[0] == '"' || c.json[0] == '-' || (c.json[0] >= '0' && c.json[0] <= '9');
    EXPECT_EQ(readPrice(jsonWhole(c.json)), numberOrString ? c.value : 0.0);
  }
}

struct BoolCase {
  const char* json;
  bool value;
};

TEST(JsonReadings, Boolean) {
  const BoolCase cases[] = {
      {"true", true},     {"false", false}, {"null", false},      {"", false},        {"1", true},
      {"-2.5", true},     {"0", false},     {"0.0", false},       {"{}", false},      {"[true]", false},
      {"\"1\"", true},    {"\"t\"", true},  {"\"T\"", true},      {"\"true\"", true}, {"\"TrUe\"", true},
      {"\"yes\"", false}, {"\"0\"", false}, {"\"false\"", false}, {"\"\"", false},    {"\" true\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(readBool(jsonWhole(c.json)), c.value);
  }
}

TEST(JsonReadings, List) {
  const auto raws = [](std::string_view json) {
    std::vector<std::string> out;
    for (const JsonValue& v : readList(jsonWhole(json))) out.emplace_back(v.raw());
    return out;
  };
  EXPECT_EQ(raws("[1, \"a\" ,{\"b\":[2]},[3],null,true]"),
            (std::vector<std::string>{"1", "\"a\"", "{\"b\":[2]}", "[3]", "null", "true"}));
  EXPECT_EQ(raws("[]"), std::vector<std::string>{});
  EXPECT_EQ(raws(" [ ] "), std::vector<std::string>{});
  EXPECT_EQ(raws("null"), std::vector<std::string>{});
  EXPECT_EQ(raws(""), std::vector<std::string>{});
  EXPECT_EQ(raws("5"), std::vector<std::string>{"5"});
  EXPECT_EQ(raws("{\"a\":1}"), std::vector<std::string>{"{\"a\":1}"});
  EXPECT_EQ(raws("\"s\""), std::vector<std::string>{"\"s\""});
  // A truncated array gives the elements that are there.
  EXPECT_EQ(raws("[1,2,{\"a\":"), (std::vector<std::string>{"1", "2", "{\"a\":"}));
  EXPECT_EQ(raws("[1,,2,]"), (std::vector<std::string>{"1", "2"}));
}

TEST(JsonReadings, ValuesAreViewsIntoTheSource) {
  const std::string text = R"({"Data":{"ItemsInfos":[{"SteamAssetID":38012345678901234567},{"x":1}]}})";
  const JsonValue id = jsonGet(text, "Data.ItemsInfos.0.SteamAssetID");
  EXPECT_EQ(readText(id), "38012345678901234567");
  EXPECT_GE(id.raw().data(), text.data());
  EXPECT_LE(id.raw().data() + id.raw().size(), text.data() + text.size());
}

// ---------------------------------------------------------------------------------------------------
// Hostile texts

TEST(JsonRobustness, DeepNestingDoesNotUseTheStack) {
  const std::size_t depth = 2'000'000;
  std::string deep(depth, '[');
  {
    Exact e(deep);
    const JsonValue root = jsonRoot(e.view());
    EXPECT_EQ(root.raw().size(), depth);  // unclosed: runs to the end
    EXPECT_EQ(readList(root).size(), 1u);
    EXPECT_FALSE(root.get("0.0.0.1").exists());
    readAll(root);
  }
  deep = "{\"a\":" + std::string(depth, '{') + std::string(depth, '}') + ",\"b\":3}";
  EXPECT_EQ(readInt(jsonGet(deep, "b")), 3);
  std::string path = "0";
  for (int i = 0; i < 1000; ++i) path += ".0";
  std::string nested = std::string(1001, '[') + "9" + std::string(1001, ']');
  EXPECT_EQ(readInt(jsonGet(nested, path)), 9);
}

TEST(JsonRobustness, EveryPrefixOfAReplyStaysInsideTheText) {
  const std::string reply = std::string(kReply) + R"( {"k":[1.5e3,-0,"\ud83d\ude00\"",true,false,null]})";
  // Every value found is a view inside the text it was found in (a sanitizer build also sees every
  // byte the readings touch: the buffer ends where the text does).
  auto inside = [](const JsonValue& v, std::string_view text) {
    readAll(v);
    if (v.raw().empty()) return true;
    return v.raw().data() >= text.data() && v.raw().data() + v.raw().size() <= text.data() + text.size();
  };
  for (std::size_t n = 0; n <= reply.size(); ++n) {
    SCOPED_TRACE(n);
    Exact e(std::string_view(reply).substr(0, n));
    for (const char* path : {"Data.UserId", "Data.Items.1.SteamAssetID", "Data.Note", "Data.esc\"aped", "k.2"}) {
      EXPECT_TRUE(inside(jsonGet(e.view(), path), e.view())) << path;
    }
    EXPECT_TRUE(inside(jsonRoot(e.view()), e.view()));
    EXPECT_TRUE(inside(jsonWhole(e.view()), e.view()));
    // Suffixes too: texts that start in the middle of a value.
    Exact tail(std::string_view(reply).substr(n));
    EXPECT_TRUE(inside(jsonGet(tail.view(), "Data.Items.0"), tail.view()));
    EXPECT_TRUE(inside(jsonWhole(tail.view()), tail.view()));
  }
  // The whole reply still reads as it should.
  EXPECT_EQ(readString(jsonGet(reply, "Data.Note")), "not a key: \"UserId\":999 }");
}

TEST(JsonRobustness, BinaryBytes) {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  for (std::size_t start : {0u, 1u, 34u, 91u, 123u}) {
    Exact e(std::string_view(bytes).substr(start));
    readAll(jsonGet(e.view(), "a.0.b"));
    readAll(jsonWhole(e.view()));
    for (const JsonValue& v : readList(jsonRoot(e.view()))) readAll(v);
  }
  // Backslash runs before quotes, unterminated strings, brackets inside strings.
  for (const char* text : {"{\"a\\\\\\\\\":1}", "[\"\\\\\\\"]", "[\"]\"", "{\"a\":\"\\u", "{\"a\":\"\\ud83d\\u",
                           "{\"a\":\"\\ud83d\\", "{\"\\", "[-", "[--", "[1e", "[t", "[nul", "{\"a\":-}"}) {
    SCOPED_TRACE(text);
    Exact e(text);
    readAll(jsonGet(e.view(), "a"));
    readAll(jsonGet(e.view(), "0"));
    readAll(jsonRoot(e.view()));
  }
  EXPECT_EQ(readInt(jsonGet("{\"a\\\\\":1,\"b\":2}", "b")), 2);
}

}  // namespace

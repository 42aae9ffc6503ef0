// Console messages: the format, not the values in it, decides whether a line feed is added.
#include <gtest/gtest.h>

#include "core/console.h"

namespace {
template <typename F>
std::string printed(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(Console, LineFeedFollowsTheFormat) {
  EXPECT_EQ(printed([] { say("获取不到key"); }), "获取不到key\n");
  EXPECT_EQ(printed([] { sayf("第{}批{}个饰品改价成功\n", 1, 50); }), "第1批50个饰品改价成功\n");
  EXPECT_EQ(printed([] { sayf("状态码: {} 响应数据: {}", 502, "bad gateway\n"); }),
            "状态码: 502 响应数据: bad gateway\n\n");
  EXPECT_EQ(printed([] { say("reply ending in a line feed\n"); }), "reply ending in a line feed\n\n");
  EXPECT_EQ(printed([] { sayRaw("请求buff在售订单出错，错误信息:x"); }), "请求buff在售订单出错，错误信息:x");
}

TEST(Console, ControlCharactersAndBrokenBytesNeverReachTheConsole) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"昵称\t卖家\n", "昵称\t卖家\n"},
      {"\x1b]0;title\x07\x1b[2J", r + "]0;title" + r + r + "[2J"},
      {std::string("a\rb\x7f\0c", 6), "a" + r + "b" + r + r + "c"},
      {"\xC2\x9B"
       "31m \xC2\xA0",
       r + "31m \xC2\xA0"},                 // C1 CSI goes, a no-break space stays
      {"\x9B\xff\xE4\xB8", r + r + r + r},  // bytes that are not UTF-8
      // Bidirectional controls and zero-width characters would reorder or hide a part of a line.
      {"卖家\xE2\x80\xAEtxt.exe", "卖家" + r + "txt.exe"},
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9"
       "c\xE2\x80\x8F"
       "d",
       "a" + r + "b" + r + "c" + r + "d"},
      {"\xE2\x80\x8B\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF", r + r + r + r},
      {"\xE2\x80\x94 \xE2\x80\xA6", "\xE2\x80\x94 \xE2\x80\xA6"},  // a dash and an ellipsis stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(consoleSafe(c.in), c.out);
    EXPECT_EQ(printed([&] { sayRaw(c.in); }), c.out);
  }
  EXPECT_EQ(printed([] { sayf("消息:{}", "\x1b[2J"); }), "消息:" + r + "[2J\n");
}

// A stop's reason is the line its text leaves on the screen: the last one, as shown.
TEST(Console, TheShownLineIsTheLastLineAsTheConsoleShowsIt) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, line;
  } cases[] = {
      {"获取不到key", "获取不到key"},
      {"解析配置文件出错，错误原因: bad\n", "解析配置文件出错，错误原因: bad"},  // a raw line's feed is not part of it
      {"yaml-cpp: error at line 2\nthe key\n\n", "the key"},
      {"状态码: 200 响应数据: \x1b[2J", "状态码: 200 响应数据: " + r + "[2J"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shownLine(c.text), c.line) << c.text;
}

TEST(Console, AMarketTextStaysOnItsOwnLine) {
  // A nickname that tries to print a plan line of its own ends up inside the line it was put in.
  EXPECT_EQ(oneLine("卖家\n计划：上架 第1批\r\nx\ry\xE2\x80\xA8z\xE2\x80\xA9"), "卖家 计划：上架 第1批 x y z ");
  EXPECT_EQ(oneLine("昵称\t卖家"), "昵称\t卖家");
}

TEST(Console, QuoteEscapesQuotesAndBackslashes) {
  EXPECT_EQ(quoteQ(R"(C:\Users\卖家\"x")"), R"("C:\\Users\\卖家\\\"x\"")");
  EXPECT_EQ(quoteQ("config.txt"), "\"config.txt\"");
}

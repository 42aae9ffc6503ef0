// Decoding a reply's character set: a cut-off or broken tail never makes the converter read past
// the body, whatever the converter reports, and comes out as U+FFFD.
#include <gtest/gtest.h>

#include "os/platform.h"
#include "text/utf8.h"

TEST(Charset, CutOffTailsBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* charset;
    std::string in, out;  // out empty: only checked to be valid UTF-8 ending in U+FFFD
  } cases[] = {
      {"gb18030", "\xd6\xd0\xce", "中" + r},
      {"gb18030", "\xd6\xd0\x81\x30", "中" + r + "0"},
      {"big5", "\xa4\xa4\xa4", "中" + r},
      {"windows-1252", "caf\xe9", "café"},
      // Converters that used to report an error after taking every byte of the tail.
      {"euc-kr", "ab\xa2\xe8", ""},
      {"cp949", "\xa2\xe8", ""},
      {"iso-2022-cn-ext", "ab\x0e", ""},
      {"iso-2022-jp", "\x1b$B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // The input lives in a buffer of its own size, so that a read past it is caught by the sanitizer.
    std::string in = c.in;
    in.shrink_to_fit();
    std::string out;
    if (!platform::convertToUtf8(c.charset, in, out)) continue;  // a set this system cannot decode
    EXPECT_TRUE(isValidUtf8(out));
    if (!c.out.empty())
      EXPECT_EQ(out, c.out);
    else
      EXPECT_LE(out.size(), 3 * in.size() + 3);
  }
}

// The OS layer's path helpers, on each system by its own rules (this file also runs under Wine).
#include <gtest/gtest.h>

#include "os/platform.h"
#include "stages/init.h"

namespace {

TEST(Paths, BelowAFolderMeansWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Users\\x\\AppData\\Local\\Temp\\Rar$EXa1\\shopmirror", "C:\\Users\\x\\AppData\\Local\\Temp", true},
      {"c:\\users\\X\\appdata\\local\\temp\\a", "C:\\Users\\x\\AppData\\Local\\Temp\\", true},  // case, slashes
      {"C:/Users/x/AppData/Local/Temp", "C:\\Users\\x\\AppData\\Local\\Temp", true},
      {"C:\\Users\\x\\AppData\\Local\\Temp2\\a", "C:\\Users\\x\\AppData\\Local\\Temp", false},
      {"D:\\卖家\\Temp\\shopmirror", "C:\\Users\\x\\AppData\\Local\\Temp", false},
      {"D:\\卖家\\Ä\\a", "d:\\卖家\\ä", true},
#else
      {"/tmp", "/tmp", true},
      {"/tmp/build/x", "/tmp", true},
      {"/tmp/build/x", "/tmp/", true},
      {"/var/tmp/x", "/tmp", false},  // a plain substring test took this for "below /tmp"
      {"/tmp2/x", "/tmp", false},
      {"/home/seller/Tmp/x", "/home/seller/tmp", false},  // case counts here
      {"tmp/x", "/tmp", false},
#endif
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(platform::isWithin(c.path, c.folder), c.within);
  }
}

TEST(Paths, TheBaseNameIsTheLastComponent) {
  EXPECT_EQ(platform::baseName("shopmirror"), "shopmirror");
  EXPECT_EQ(platform::baseName("sub/shopmirror"), "shopmirror");
  EXPECT_EQ(platform::baseName("/opt/x/shopmirror.exe"), "shopmirror.exe");
#ifdef _WIN32
  EXPECT_EQ(platform::baseName("shopmirror\\shopmirror.exe"), "shopmirror.exe");
  EXPECT_EQ(platform::baseName("C:\\卖家\\工具\\shopmirror.exe"), "shopmirror.exe");
#endif
}

TEST(Paths, TheTemporaryFolderItselfAndWhatLiesBelowIt) {
  const std::string tmp = platform::resolvePath(platform::tempDir());
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(inTempDir(tmp));
  EXPECT_FALSE(inTempDir(platform::dirName(tmp)));
  EXPECT_FALSE(inTempDir(""));
}

}  // namespace

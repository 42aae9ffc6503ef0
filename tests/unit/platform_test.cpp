// The OS layer's path helpers and file replacement, on each system by its own rules (this file also
// runs under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/platform.h"
#include "stages/init.h"

namespace {

namespace fs = std::filesystem;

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

// A folder of the test's own below the working directory, removed afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::current_path() /
             ("platform-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder);
  }
  std::string at(const std::string& name) const { return (folder / name).string(); }
  std::string read(const std::string& name) const {
    const auto text = platform::readFile(at(name));
    EXPECT_TRUE(text) << text.error().text;
    return text.value_or(std::string());
  }
  std::vector<std::string> names() const { return platform::listDir(folder.string()); }
  fs::path folder;
};

TEST_F(Files, AReplacementLeavesTheOldFileOrTheNewOneAndNoTemporaryFile) {
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "first"));
  EXPECT_EQ(read("prices.json"), "first");
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "second, longer"));
  EXPECT_EQ(read("prices.json"), "second, longer");
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "3"));
  EXPECT_EQ(read("prices.json"), "3") << "nothing of a longer old file is left";
  EXPECT_EQ(names(), std::vector<std::string>{"prices.json"});

  // A temporary file left by a killed run is overwritten.
  { std::ofstream(folder / "prices.json.tmp", std::ios::binary) << "half a write of a killed run"; }
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "4"));
  EXPECT_EQ(read("prices.json"), "4");
  EXPECT_EQ(names(), std::vector<std::string>{"prices.json"});

  // When the new file cannot be made (a folder holds its temporary name), the old file stays whole.
  fs::remove(folder / "prices.json.tmp");
  fs::create_directory(folder / "prices.json.tmp");
  const auto blocked = platform::replaceFile(at("prices.json"), "5");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_EQ(read("prices.json"), "4");

  // No folder: no file.
  const auto noFolder = platform::replaceFile(at("missing/prices.json"), "6");
  ASSERT_FALSE(noFolder);
  EXPECT_FALSE(noFolder.error().empty());
  EXPECT_FALSE(platform::pathExists(at("missing")));
}

TEST_F(Files, ARenameToANewNameNeverReplacesAFile) {
  std::ofstream(folder / "a", std::ios::binary) << "damaged";
  std::ofstream(folder / "b", std::ios::binary) << "an earlier one";
  const auto taken = platform::renameNew(at("a"), at("b"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().status, platform::Status::AlreadyExists) << taken.error().text;
  EXPECT_EQ(read("a"), "damaged");
  EXPECT_EQ(read("b"), "an earlier one");

  const auto moved = platform::renameNew(at("a"), at("c"));
  EXPECT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(read("c"), "damaged");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

  const auto gone = platform::renameNew(at("a"), at("d"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, platform::Status::NotFound) << gone.error().text;
}

}  // namespace

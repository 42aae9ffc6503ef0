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
    std::string text, err;
    EXPECT_EQ(platform::readFile(at(name), &text, &err), platform::Status::Okay) << err;
    return text;
  }
  std::vector<std::string> names() const { return platform::listDir(folder.string()); }
  fs::path folder;
};

TEST_F(Files, AReplacementLeavesTheOldFileOrTheNewOneAndNoTemporaryFile) {
  std::string err;
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "first", &err)) << err;
  EXPECT_EQ(read("prices.json"), "first");
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "second, longer", &err)) << err;
  EXPECT_EQ(read("prices.json"), "second, longer");
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "3", &err)) << err;
  EXPECT_EQ(read("prices.json"), "3") << "nothing of a longer old file is left";
  EXPECT_EQ(names(), std::vector<std::string>{"prices.json"});

  // A temporary file left by a killed run is overwritten.
  { std::ofstream(folder / "prices.json.tmp", std::ios::binary) << "half a write of a killed run"; }
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "4", &err)) << err;
  EXPECT_EQ(read("prices.json"), "4");
  EXPECT_EQ(names(), std::vector<std::string>{"prices.json"});

  // When the new file cannot be made (a folder holds its temporary name), the old file stays whole.
  fs::remove(folder / "prices.json.tmp");
  fs::create_directory(folder / "prices.json.tmp");
  err.clear();
  EXPECT_FALSE(platform::replaceFile(at("prices.json"), "5", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(read("prices.json"), "4");

  // No folder: no file.
  err.clear();
  EXPECT_FALSE(platform::replaceFile(at("missing/prices.json"), "6", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(platform::pathExists(at("missing")));
}

TEST_F(Files, ARenameToANewNameNeverReplacesAFile) {
  std::ofstream(folder / "a", std::ios::binary) << "damaged";
  std::ofstream(folder / "b", std::ios::binary) << "an earlier one";
  std::string err;
  EXPECT_EQ(platform::renameNew(at("a"), at("b"), &err), platform::Status::AlreadyExists) << err;
  EXPECT_EQ(read("a"), "damaged");
  EXPECT_EQ(read("b"), "an earlier one");

  EXPECT_EQ(platform::renameNew(at("a"), at("c"), &err), platform::Status::Okay) << err;
  EXPECT_EQ(read("c"), "damaged");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

  EXPECT_EQ(platform::renameNew(at("a"), at("d"), &err), platform::Status::NotFound) << err;
}

TEST_F(Files, NamesAreTakenForWhatTheyAreAndAFolderGoesOnlyWhenEmpty) {
  std::ofstream(folder / "a.csv", std::ios::binary) << "x";
  fs::create_directory(folder / "day");
  std::ofstream(folder / "day" / "b.csv", std::ios::binary) << "y";
  EXPECT_EQ(platform::entryKind(at("a.csv")), platform::EntryKind::File);
  EXPECT_EQ(platform::entryKind(at("day")), platform::EntryKind::Folder);
  EXPECT_EQ(platform::entryKind(at("none")), platform::EntryKind::Missing);
  EXPECT_EQ(platform::entryKind(at("none/deeper")), platform::EntryKind::Missing);

  std::string err;
  EXPECT_FALSE(platform::removeEmptyFolder(at("day"), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(read("day/b.csv"), "y") << "a folder with something in it stays whole";
  EXPECT_FALSE(platform::removeEmptyFolder(at("a.csv"), &err)) << "a file is no folder";
  EXPECT_EQ(read("a.csv"), "x");

  EXPECT_TRUE(platform::removeFile(at("day/b.csv"), &err)) << err;
  EXPECT_TRUE(platform::removeEmptyFolder(at("day"), &err)) << err;
  EXPECT_TRUE(platform::removeFile(at("a.csv"), &err)) << err;
  EXPECT_TRUE(names().empty());
  err.clear();
  EXPECT_FALSE(platform::removeFile(at("a.csv"), &err));
  EXPECT_FALSE(err.empty());

#ifndef _WIN32
  // A link is neither a file nor a folder, whatever it points to.
  fs::create_directory(folder / "target");
  std::ofstream(folder / "target" / "c.csv", std::ios::binary) << "z";
  fs::create_directory_symlink(folder / "target", folder / "folder-link");
  fs::create_symlink(folder / "target" / "c.csv", folder / "file-link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  EXPECT_EQ(platform::entryKind(at("folder-link")), platform::EntryKind::Other);
  EXPECT_EQ(platform::entryKind(at("file-link")), platform::EntryKind::Other);
  EXPECT_EQ(platform::entryKind(at("dangling")), platform::EntryKind::Other);
  EXPECT_FALSE(platform::removeEmptyFolder(at("folder-link"), &err));
  EXPECT_EQ(read("target/c.csv"), "z");
#endif
}

}  // namespace

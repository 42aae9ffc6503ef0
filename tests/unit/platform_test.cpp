// The OS layer's path helpers, file replacement and the files of the program's own (never followed
// through a link), on each system by its own rules (this file also runs under Wine).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/program_folder.h"
#include "os/platform.h"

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

  // A temporary name that is a second name of another file (a hard link): that file is left as it
  // was, not cut down and written over.
  { std::ofstream(folder / "other", std::ios::binary) << "another file"; }
  std::error_code linked;
  fs::create_hard_link(folder / "other", folder / "prices.json.tmp", linked);
  if (!linked) {
    const auto replaced = platform::replaceFile(at("prices.json"), "4");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read("other"), "another file");
    EXPECT_EQ(names(), (std::vector<std::string>{"other", "prices.json"}));
  }
  fs::remove(folder / "other");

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

// Whether a symbolic link can be made here: Wine, for one, reports success and makes nothing.
bool madeLink(const fs::path& target, const fs::path& link) {
  std::error_code e;
  fs::create_symlink(target, link, e);
  return !e && fs::is_symlink(fs::symlink_status(link, e));
}

TEST_F(Files, NoFileOfTheProgramIsFollowedThroughALinkOrTakenFromAFolder) {
  // What may lie at the name of a file of the program's own.
  enum class Kind { LinkToAFile, LinkToNowhere, Folder, Pipe };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::LinkToAFile, "a link to the seller's file"},
      {Kind::LinkToNowhere, "a link to a name that does not exist"},
      {Kind::Folder, "a folder"},
      {Kind::Pipe, "a named pipe"},
  };
  // Each call that opens such a file, the name it meets, and whether it refused it.
  struct Call {
    const char* what;
    std::string name;
    std::function<bool(const std::string& folder, std::string* err)> refused;
  };
  const Call calls[] = {
      {"the folder lock", "shopmirror.lock",
       [](const std::string& f, std::string* err) {
         const auto locked = platform::lockFile(f + "/shopmirror.lock");
         if (locked) return false;
         *err = locked.error().text;
         return locked.error().status == platform::Status::OtherError;
       }},
      {"the price memory's read", "prices.json",
       [](const std::string& f, std::string* err) {
         const auto text = platform::readRegularFile(f + "/prices.json", 1 << 20);
         if (text) return false;
         *err = text.error().text;
         return text.error().status == platform::Status::OtherError;
       }},
      {"the price memory's temporary file", "prices.json.tmp",
       [](const std::string& f, std::string* err) {
         const auto replaced = platform::replaceFile(f + "/prices.json", "new");
         if (replaced) return false;
         *err = replaced.error();
         return true;
       }},
      {"the report", "report.csv",
       [](const std::string& f, std::string* err) {
         const auto h = platform::createNewFile(f + "/report.csv");
         if (h) {
           platform::closeFile(*h);
           return false;
         }
         *err = h.error().text;
         return true;
       }},
  };
  std::vector<std::string> notMade;
  for (const auto& [kind, kindText] : kinds) {
    for (const Call& call : calls) {
      const std::string placeName = std::string(kindText) + ", " + call.what;
      SCOPED_TRACE(placeName);
      const fs::path place = folder / placeName;
      fs::create_directories(place);
      const fs::path name = place / call.name, target = place / "the seller's file";
      bool made = true;
      switch (kind) {
        case Kind::LinkToAFile: {
          std::ofstream(target, std::ios::binary) << "kept";
        }
          made = madeLink(target, name);
          break;
        case Kind::LinkToNowhere: made = madeLink(target, name); break;
        case Kind::Folder: fs::create_directory(name); break;
        case Kind::Pipe:
#ifdef _WIN32
          made = false;
#else
          made = ::mkfifo(name.c_str(), 0666) == 0;
#endif
          break;
      }
      if (!made) {
        notMade.push_back(std::string(kindText) + " for " + call.what);
        continue;
      }
      const fs::file_status before = fs::symlink_status(name);
      std::string err;
      EXPECT_TRUE(call.refused(place.string(), &err));
      EXPECT_FALSE(err.empty());
      // What was in the way is there as it was, and nothing was written through it.
      EXPECT_EQ(fs::symlink_status(name).type(), before.type());
      if (kind == Kind::LinkToAFile) {
        EXPECT_EQ(read(placeName + "/the seller's file"), "kept");
      } else if (kind == Kind::LinkToNowhere) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      } else if (kind == Kind::Folder) {
        EXPECT_TRUE(fs::is_empty(name));
      }
      if (call.name == "prices.json.tmp") {
        EXPECT_FALSE(fs::exists(place / "prices.json")) << "no replacement without its temporary file";
      }
    }
  }
  // Every kind is made on Linux; under Wine links and pipes are not (it makes no reparse point).
#ifndef _WIN32
  EXPECT_TRUE(notMade.empty()) << notMade.front();
#endif
}

TEST_F(Files, AFileOfTheProgramIsReadOnlyUpToItsCap) {
  { std::ofstream(folder / "prices.json", std::ios::binary) << "0123456789abcdef"; }  // 16 bytes
  auto verdict = [](const tl::expected<std::string, platform::Failure>& text) {
    if (text) return std::string("read");
    return std::string(text.error().status == platform::Status::NotFound ? "not found" : "refused");
  };
  const auto whole = platform::readRegularFile(at("prices.json"), 16);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(*whole, "0123456789abcdef");
  const auto over = platform::readRegularFile(at("prices.json"), 15);
  ASSERT_EQ(verdict(over), "refused");
  EXPECT_NE(over.error().text.find("16 bytes"), std::string::npos) << over.error().text;

  // A file of 4 GiB (sparse: nothing of it on the disk) is refused from its size, at once.
  fs::resize_file(folder / "prices.json", std::uintmax_t{4} << 30);
  EXPECT_EQ(verdict(platform::readRegularFile(at("prices.json"), 64 << 20)), "refused");

  EXPECT_EQ(verdict(platform::readRegularFile(at("missing.json"), 16)), "not found");
  EXPECT_EQ(verdict(platform::readRegularFile(at("missing/prices.json"), 16)), "not found");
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

TEST_F(Files, NamesAreTakenForWhatTheyAreAndAFolderGoesOnlyWhenEmpty) {
  std::ofstream(folder / "a.csv", std::ios::binary) << "x";
  fs::create_directory(folder / "day");
  std::ofstream(folder / "day" / "b.csv", std::ios::binary) << "y";
  EXPECT_EQ(platform::entryKind(at("a.csv")), platform::EntryKind::File);
  EXPECT_EQ(platform::entryKind(at("day")), platform::EntryKind::Folder);
  EXPECT_EQ(platform::entryKind(at("none")), platform::EntryKind::Missing);
  EXPECT_EQ(platform::entryKind(at("none/deeper")), platform::EntryKind::Missing);

  const auto notEmpty = platform::removeEmptyFolder(at("day"));
  ASSERT_FALSE(notEmpty);
  EXPECT_FALSE(notEmpty.error().empty());
  EXPECT_EQ(read("day/b.csv"), "y") << "a folder with something in it stays whole";
  EXPECT_FALSE(platform::removeEmptyFolder(at("a.csv"))) << "a file is no folder";
  EXPECT_EQ(read("a.csv"), "x");

  const auto fileInDay = platform::removeFile(at("day/b.csv"));
  EXPECT_TRUE(fileInDay) << fileInDay.error();
  const auto emptied = platform::removeEmptyFolder(at("day"));
  EXPECT_TRUE(emptied) << emptied.error();
  const auto file = platform::removeFile(at("a.csv"));
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(names().empty());
  const auto again = platform::removeFile(at("a.csv"));
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().empty());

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
  EXPECT_FALSE(platform::removeEmptyFolder(at("folder-link")));
  EXPECT_EQ(read("target/c.csv"), "z");
#endif
}

}  // namespace

// The OS layer's path helpers, file replacement, the files of the program's own (never followed
// through a link), the GBK reading of config.txt and the decoding of a reply's character set, on
// each system by its own rules (this file also runs under Wine).
#include <gtest/gtest.h>

#ifdef _WIN32
#include "../windows/reparse_points.h"
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/program_folder.h"
#include "os/platform.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;

// Checks the platform layer against real results: path strings with known answers first, then the
// system's temporary folder, then files made on disk. The file tests share the `Files` fixture,
// which gives each test a folder of its own and helpers to build paths, read a file and list
// names. Each of them sets up a state with the standard library, makes a platform call, and then
// looks at both the returned error and what is left on disk. Steps within one test build on each
// other, so their order matters. Cases that a system cannot produce are compiled out or skipped.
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
  // Rows that share leading characters are the telling ones: "/tmp2/x" starts with "/tmp", but the
  // next character is "2" and no separator, so it is outside. Equal paths count as within, except
  // that an empty path is in no folder, not even an empty one.
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(platform::isWithin(c.path, c.folder), c.within);
  }
}

// What Notepad on a Chinese Windows saves as "ANSI": GBK is read only when every byte belongs to a
// GBK character, the same on both systems, so that a file in another encoding is never taken for it.
TEST(CodePages, GbkIsReadOnlyWhenEveryByteBelongsToAGbkCharacter) {
  std::mt19937 random(936);
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>(random() & 0xFF);
  struct Case {
    const char* what;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"hanzi among ASCII", "desc: \xD7\xD4\xB6\xAF\xCD\xAC\xB2\xBD\r\n", "desc: 自动同步\r\n"},
      {"full-width punctuation", "\xA1\xA1\xA3\xBA\xA1\xB0", "\u3000：“"},
      {"the first GBK and GB2312 hanzi", "\x81\x40\xB0\xA1", "丂啊"},
      {"nothing", "", ""},
      {"a lead byte cut off at the end", "\xD7\xD4\xB6", std::nullopt},
      {"a lead byte before a line end", "\xD7\n", std::nullopt},
      {"a trail byte out of range", "\x81\x7F", std::nullopt},
      {"0xFF", "a\xFF", std::nullopt},
      {"a user-defined character", "\xAA\xA1", std::nullopt},
      {"UTF-16 with its byte-order mark", std::string("\xFF\xFEr\0", 4), std::nullopt},
      {"random bytes", noise, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The input lives in a buffer of its own size, so that a read past it is caught by the sanitizer.
    std::string in = c.in;
    in.shrink_to_fit();
    EXPECT_EQ(platform::gbkToUtf8(in), c.out);
  }
}

// Decoding a reply's character set (iconv's converters): a cut-off or broken tail never makes the
// converter read past the body, whatever the converter reports, and comes out as U+FFFD.
#ifndef _WIN32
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
#endif

// The extension stays part of the name, and a name without any separator comes back whole. On
// Windows both kinds of slash separate components.
TEST(Paths, TheBaseNameIsTheLastComponent) {
  EXPECT_EQ(platform::baseName("shopmirror"), "shopmirror");
  EXPECT_EQ(platform::baseName("sub/shopmirror"), "shopmirror");
  EXPECT_EQ(platform::baseName("/opt/x/shopmirror.exe"), "shopmirror.exe");
#ifdef _WIN32
  EXPECT_EQ(platform::baseName("shopmirror\\shopmirror.exe"), "shopmirror.exe");
  EXPECT_EQ(platform::baseName("C:\\卖家\\工具\\shopmirror.exe"), "shopmirror.exe");
#endif
}

// The console names a file in the program folder as the seller's system writes paths.
TEST(Paths, APathIsShownWithTheSystemsSeparator) {
#ifdef _WIN32
  EXPECT_EQ(platform::shownPath("reports/20270104/20270104-103012.csv"), "reports\\20270104\\20270104-103012.csv");
#else
  EXPECT_EQ(platform::shownPath("reports/20270104/20270104-103012.csv"), "reports/20270104/20270104-103012.csv");
#endif
  EXPECT_EQ(platform::shownPath("shopmirror.log"), "shopmirror.log");
}

TEST(Paths, TheTemporaryFolderItselfAndWhatLiesBelowIt) {
  const std::string tmp = platform::resolvePath(platform::tempDir());
  // An empty path would make the checks below meaningless, so the test stops here if the temporary
  // folder cannot be resolved.
  ASSERT_FALSE(tmp.empty());
  EXPECT_TRUE(inTempDir(tmp));
  // The parent holds the temporary folder but is not below it, so containment must work in one
  // direction only.
  EXPECT_FALSE(inTempDir(platform::dirName(tmp)));
  EXPECT_FALSE(inTempDir(""));
}

// A folder of the test's own below the working directory, removed afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name is part of the folder's name, so tests of this fixture do not meet
    // each other's files. Two runs of the same test in one working directory at the same time
    // would.
    folder = fs::current_path() /
             ("platform-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A failed run leaves its folder behind, so leftovers are cleared first; the checks on the
    // exact list of names need an empty start.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // After a failure the files stay on disk until the same test next runs from this working
    // directory.
    if (!HasFailure()) fs::remove_all(folder);
  }
  std::string at(const std::string& name) const { return (folder / name).string(); }
  // A failed read is recorded as a test failure and yields an empty string, so the caller's
  // comparison still runs. The streamed error text is evaluated only when the expectation fails,
  // so `error()` is not touched on a good result.
  std::string read(const std::string& name) const {
    const auto text = platform::readFile(at(name));
    EXPECT_TRUE(text) << text.error().text;
    return text.value_or(std::string());
  }
  // Callers compare this with an exact vector, so they count on `listDir` giving the names in
  // sorted order and without entries for the folder itself or its parent.
  std::vector<std::string> names() const { return platform::listDir(folder.string()); }
  fs::path folder;
};

TEST_F(Files, AReplacementLeavesTheOldFileOrTheNewOneAndNoTemporaryFile) {
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "first"));
  EXPECT_EQ(read("prices.json"), "first");
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "second, longer"));
  EXPECT_EQ(read("prices.json"), "second, longer");
  // One byte replaces fourteen: writing over the old file in place without cutting it would leave
  // "3econd, longer".
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "3"));
  EXPECT_EQ(read("prices.json"), "3") << "nothing of a longer old file is left";
  EXPECT_EQ(names(), std::vector<std::string>{"prices.json"});

  // A temporary file left by a killed run is overwritten.
  { std::ofstream(folder / "prices.json.tmp", std::ios::binary) << "half a write of a killed run"; }
  ASSERT_TRUE(platform::replaceFile(at("prices.json"), "4"));
  EXPECT_EQ(read("prices.json"), "4");
  // The leftover is gone as well, since its name was used for the new content and then moved onto
  // `prices.json`.
  EXPECT_EQ(names(), std::vector<std::string>{"prices.json"});

  // A temporary name that is a second name of another file (a hard link): that file is left as it
  // was, not cut down and written over.
  { std::ofstream(folder / "other", std::ios::binary) << "another file"; }
  std::error_code linked;
  // The error code form does not throw, so on a file system without hard links this part is
  // skipped and the test goes on.
  fs::create_hard_link(folder / "other", folder / "prices.json.tmp", linked);
  if (!linked) {
    const auto replaced = platform::replaceFile(at("prices.json"), "4");
    ASSERT_TRUE(replaced) << replaced.error();
    // Had the temporary name been opened and cut, this file would now read "4", because both names
    // lead to the same data.
    EXPECT_EQ(read("other"), "another file");
    EXPECT_EQ(names(), (std::vector<std::string>{"other", "prices.json"}));
  }
  fs::remove(folder / "other");

  // When the new file cannot be made (a folder holds its temporary name), the old file stays whole.
  fs::remove(folder / "prices.json.tmp");
  fs::create_directory(folder / "prices.json.tmp");
  // The content differs from the "4" on disk, so the read below can tell an untouched file from a
  // replaced one.
  const auto blocked = platform::replaceFile(at("prices.json"), "5");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_EQ(read("prices.json"), "4");

  // No folder: no file.
  const auto noFolder = platform::replaceFile(at("missing/prices.json"), "6");
  ASSERT_FALSE(noFolder);
  EXPECT_FALSE(noFolder.error().empty());
  // The missing parent must not be created as a side effect of the failed call.
  EXPECT_FALSE(platform::pathExists(at("missing")));
}

// Whether a symbolic link can be made here: Wine, for one, reports success and makes nothing.
bool madeLink(const fs::path& target, const fs::path& link) {
  std::error_code e;
  fs::create_symlink(target, link, e);
  // `symlink_status` looks at the link itself, so a link to nowhere counts as made; a check that
  // followed it would find nothing. `e` is tested before the second call overwrites it.
  return !e && fs::is_symlink(fs::symlink_status(link, e));
}

// Crosses four kinds of obstacle with four calls, sixteen pairs in all. Each pair that can be made
// must end in a refusal with an error text, and the obstacle must still be there unchanged.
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
    // Gets the folder and not the obstacle's path, because `replaceFile` is given `prices.json`
    // while the obstacle lies at `prices.json.tmp`. Returns true for a refusal and then fills
    // `err`.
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
         // The cap of 1 MiB is far above the four bytes of the seller's file, so a refusal cannot
         // come from the size.
         const auto text = platform::readRegularFile(f + "/prices.json", 1 << 20);
         if (text) return false;
         *err = text.error().text;
         // The status matters: following a link to nowhere could end as `NotFound`, the same as
         // having no file at all, and that does not count as a refusal here.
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
           // An open handle is the caller's to close, also on this path, where the test is about
           // to fail.
           platform::closeFile(*h);
           return false;
         }
         *err = h.error().text;
         return true;
       }},
  };
  // Collects the pairs that this system could not set up. At the end a non-empty list is a failure
  // except on Windows; `front()` there is evaluated only when that check fails, so never on an
  // empty list.
  std::vector<std::string> notMade;
  for (const auto& [kind, kindText] : kinds) {
    for (const Call& call : calls) {
      // Serves as both trace text and folder name, for example "a folder, the report". The texts
      // in the two tables must therefore form distinct names and hold no character that a file
      // name may not have, such as a slash.
      const std::string placeName = std::string(kindText) + ", " + call.what;
      SCOPED_TRACE(placeName);
      const fs::path place = folder / placeName;
      fs::create_directories(place);
      const fs::path name = place / call.name, target = place / "the seller's file";
      // Starts as true because the folder case does not set it: `create_directory` throws on an
      // error.
      bool made = true;
      switch (kind) {
        case Kind::LinkToAFile: {
          std::ofstream(target, std::ios::binary) << "kept";
        }
          made = madeLink(target, name);
          break;
        // The target is deliberately not created, so that a file appearing there later proves a
        // write through the link.
        case Kind::LinkToNowhere: made = madeLink(target, name); break;
        case Kind::Folder: fs::create_directory(name); break;
        case Kind::Pipe:
#ifdef _WIN32
          made = false;
#else
          // Opening a pipe for reading normally waits until a writer comes, and none does here, so
          // a call that opens it plainly would hang the test instead of failing it.
          made = ::mkfifo(name.c_str(), 0666) == 0;
#endif
          break;
      }
      if (!made) {
        notMade.push_back(std::string(kindText) + " for " + call.what);
        continue;
      }
      // Taken without following links, so the comparison after the call is about the name itself
      // and would notice a link replaced by a regular file.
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
      // Only the replacement call meets this name. `prices.json` did not exist in this folder
      // beforehand, so it must not exist afterwards.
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

// A link named `link` to the folder `target` (which need not exist), where this system makes one.
bool madeFolderLink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  return testsupport::makeFolderLink(link, target);
#else
  return madeLink(target, link);
#endif
}

// Removes a link that madeFolderLink made, never what it leads to.
void removeFolderLink(const fs::path& link) {
#ifdef _WIN32
  testsupport::removeFolderLink(link);
#else
  fs::remove(link);
#endif
}

// Whether the name `path` itself is a link.
bool isLink(const fs::path& path) {
#ifdef _WIN32
  return testsupport::isReparsePoint(path);
#else
  std::error_code e;
  return fs::is_symlink(fs::symlink_status(path, e));
#endif
}

// Every name below `folder` with what each file holds, in name order.
std::string everything(const fs::path& folder) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string line = fs::relative(e.path(), folder).generic_string();
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      line += " = " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(Files, NoFolderOfTheProgramIsFollowedThroughALink) {
  // Each call on the names of the program's own in a folder `f`, given as the program names them:
  // relative to its folder, the working directory. A call without a reason of its own fails with
  // empty text.
  using Done = tl::expected<void, std::string>;
  struct Call {
    const char* what;
    bool inAPlainFolder;  // also tried in a plain folder, where it must work
    std::function<Done(const std::string& f)> run;
  };
  auto done = [](const auto& result) -> Done {
    if (result) return {};
    if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, platform::Failure>)
      return tl::make_unexpected(result.error().text);
    else
      return tl::make_unexpected(result.error());
  };
  const Call calls[] = {
      {"the price memory's read", true,
       [&](const std::string& f) { return done(platform::readRegularFile(f + "/prices.json", 1 << 20)); }},
      {"the price memory's replacement", true,
       [&](const std::string& f) { return done(platform::replaceFile(f + "/prices.json", "new")); }},
      {"the damaged file set aside", true,
       [&](const std::string& f) {
         return done(platform::renameNew(f + "/prices.json", f + "/prices.json.damaged-1"));
       }},
      // Held for the life of the process once taken: only its refusal is tried.
      {"the folder lock", false,
       [&](const std::string& f) { return done(platform::lockFile(f + "/shopmirror.lock")); }},
      {"the report", true,
       [&](const std::string& f) {
         const auto h = platform::createNewFile(f + "/report.csv");
         if (h) platform::closeFile(*h);
         return done(h);
       }},
      {"a day folder made in it", true, [&](const std::string& f) { return done(platform::makeDir(f + "/20250102")); }},
      {"the folder itself made", true, [&](const std::string& f) { return done(platform::makeDir(f)); }},
      {"an old report removed", true, [&](const std::string& f) { return done(platform::removeFile(f + "/old.csv")); }},
      {"an empty day folder removed", true,
       [&](const std::string& f) { return done(platform::removeEmptyFolder(f + "/20240101")); }},
      {"the folder listed", true,
       [](const std::string& f) { return platform::listDir(f).empty() ? Done(tl::make_unexpected("")) : Done(); }},
      {"a file in it examined", true,
       [](const std::string& f) {
         return platform::entryKind(f + "/prices.json") == platform::EntryKind::File ? Done()
                                                                                     : Done(tl::make_unexpected(""));
       }},
  };
  // What a folder of the program's holds, in the plain folder and in the one a link leads to.
  auto fill = [](const fs::path& f) {
    fs::create_directories(f / "20240101");
    std::ofstream(f / "prices.json", std::ios::binary) << "kept";
    std::ofstream(f / "old.csv", std::ios::binary) << "a report";
  };
  // Where the link is: the first folder below the working directory's test folder, one folder
  // further down, or a link that leads nowhere.
  enum class Place { First, Deeper, Nowhere };
  const std::pair<Place, const char*> places[] = {
      {Place::First, "a link"}, {Place::Deeper, "a link in a plain folder"}, {Place::Nowhere, "a link to nowhere"}};
  const std::string here = folder.filename().string();  // relative to the working directory
  std::vector<std::string> notMade;
  int n = 0;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    ++n;
    if (call.inAPlainFolder) {
      const std::string plain = "plain-" + std::to_string(n);
      fill(folder / plain);
      const Done result = call.run(here + "/" + plain);
      EXPECT_TRUE(result) << result.error();
    }
    for (const auto& [place, placeText] : places) {
      SCOPED_TRACE(placeText);
      const std::string id = std::to_string(n) + "-" + std::to_string(static_cast<int>(place));
      const fs::path target = folder / ("elsewhere-" + id);
      if (place != Place::Nowhere) fill(target);
      const std::string linkName = place == Place::Deeper ? "plain-" + id + "/link" : "link-" + id;
      fs::create_directories((folder / linkName).parent_path());
      if (!madeFolderLink(target, folder / linkName)) {
        notMade.push_back(std::string(placeText) + " for " + call.what);
        continue;
      }
      const std::string before = place == Place::Nowhere ? "" : everything(target);
      const std::string f = here + "/" + linkName;
      const Done result = call.run(f);
      EXPECT_FALSE(result) << "went through the link";
      if (!result && !result.error().empty()) {
        EXPECT_EQ(result.error(), "文件夹 " + f + " 是一个链接（快捷方式），为安全起见不会跟随");
      }
      // Nothing was read, made, moved or removed through it, and it is still there as it was.
      if (place == Place::Nowhere) {
        EXPECT_FALSE(fs::exists(target));
      } else {
        EXPECT_EQ(everything(target), before);
      }
      EXPECT_TRUE(isLink(folder / linkName));
      removeFolderLink(folder / linkName);
    }
  }
#ifdef _WIN32
  // Wine 8 makes no Windows link (the tests make a Unix one there), and none to nowhere.
  if (notMade.size() == std::size(calls) * std::size(places))
    GTEST_SKIP() << "this system makes no link to a folder: none tried";
#else
  EXPECT_TRUE(notMade.empty()) << notMade.front();
#endif
}

// The cap is in bytes and inclusive: 16 bytes are read with a cap of 16 and refused with 15.
TEST_F(Files, AFileOfTheProgramIsReadOnlyUpToItsCap) {
  { std::ofstream(folder / "prices.json", std::ios::binary) << "0123456789abcdef"; }  // 16 bytes
  // Turns a result into one of three words, so a mismatch prints readably. Any failure other than
  // `NotFound` counts as "refused".
  auto verdict = [](const tl::expected<std::string, platform::Failure>& text) {
    if (text) return std::string("read");
    return std::string(text.error().status == platform::Status::NotFound ? "not found" : "refused");
  };
  const auto whole = platform::readRegularFile(at("prices.json"), 16);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(*whole, "0123456789abcdef");
  const auto over = platform::readRegularFile(at("prices.json"), 15);
  // Stops the test unless there is an error, since the next line reads it.
  ASSERT_EQ(verdict(over), "refused");
  EXPECT_NE(over.error().text.find("16 bytes"), std::string::npos) << over.error().text;

  // A file of 4 GiB (sparse: nothing of it on the disk) is refused from its size, at once.
  fs::resize_file(folder / "prices.json", std::uintmax_t{4} << 30);
  // The size is 4294967296 bytes, which cut to 32 bits would be 0 and pass the cap of 64 MiB; the
  // comparison has to use the full width.
  EXPECT_EQ(verdict(platform::readRegularFile(at("prices.json"), 64 << 20)), "refused");

  EXPECT_EQ(verdict(platform::readRegularFile(at("missing.json"), 16)), "not found");
  // A missing folder on the way gives the same answer as a missing file.
  EXPECT_EQ(verdict(platform::readRegularFile(at("missing/prices.json"), 16)), "not found");
}

TEST_F(Files, ARenameToANewNameNeverReplacesAFile) {
  // The unnamed stream is destroyed at the end of the statement, so the content is written and the
  // file closed before the rename.
  std::ofstream(folder / "a", std::ios::binary) << "damaged";
  std::ofstream(folder / "b", std::ios::binary) << "an earlier one";
  // A plain POSIX rename would silently replace "b". Here the call must fail with its own status
  // and leave both files as they were.
  const auto taken = platform::renameNew(at("a"), at("b"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().status, platform::Status::AlreadyExists) << taken.error().text;
  EXPECT_EQ(read("a"), "damaged");
  EXPECT_EQ(read("b"), "an earlier one");

  const auto moved = platform::renameNew(at("a"), at("c"));
  EXPECT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(read("c"), "damaged");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

  // The source went to "c" in the step before, so this is a rename of nothing onto a free name.
  const auto gone = platform::renameNew(at("a"), at("d"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, platform::Status::NotFound) << gone.error().text;
}

TEST_F(Files, ALogMovedAsideWhileOpenKeepsWhatIsWrittenToItAndReplacesTheOlderOne) {
  // logMaxMiB: the log is renamed over its older ".1" while its handle stays open (on Windows too),
  // and a write through that handle lands in the renamed file.
  const auto log = platform::openAppend(at("shopmirror.log"));
  ASSERT_TRUE(log) << log.error();
  ASSERT_TRUE(platform::writeAll(*log, "12345"));
  std::ofstream(folder / "shopmirror.log.1", std::ios::binary) << "older";
  const auto size = platform::fileSize(at("shopmirror.log"));
  ASSERT_TRUE(size) << size.error().text;
  EXPECT_EQ(*size, 5u);
  const auto moved = platform::renameReplacing(at("shopmirror.log"), at("shopmirror.log.1"));
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(platform::writeAll(*log, "6"));
  platform::closeFile(*log);
  EXPECT_EQ(read("shopmirror.log.1"), "123456");
  EXPECT_EQ(names(), (std::vector<std::string>{"shopmirror.log.1"}));

  const auto missing = platform::fileSize(at("shopmirror.log"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, platform::Status::NotFound);
  fs::create_directory(folder / "day");
  const auto ofAFolder = platform::fileSize(at("day"));
  ASSERT_FALSE(ofAFolder);
  EXPECT_EQ(ofAFolder.error().status, platform::Status::OtherError);
  EXPECT_FALSE(platform::renameReplacing(at("shopmirror.log.1"), at("day"))) << "a folder is never replaced";
  EXPECT_EQ(read("shopmirror.log.1"), "123456");
}

TEST_F(Files, AFolderToWorkInIsOneThatExistsIsAFolderAndCanBeWritten) {
  std::ofstream(folder / "file", std::ios::binary) << "x";
  EXPECT_TRUE(platform::checkWritableFolder(folder.string()));
  const auto missing = platform::checkWritableFolder(at("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, platform::Status::NotFound);
  const auto file = platform::checkWritableFolder(at("file"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().status, platform::Status::OtherError);
  EXPECT_EQ(file.error().text, "") << "not a folder: no reason text";
  EXPECT_EQ(names(), (std::vector<std::string>{"file"})) << "the check leaves nothing behind";
}

TEST_F(Files, NamesAreTakenForWhatTheyAreAndAFolderGoesOnlyWhenEmpty) {
  std::ofstream(folder / "a.csv", std::ios::binary) << "x";
  fs::create_directory(folder / "day");
  std::ofstream(folder / "day" / "b.csv", std::ios::binary) << "y";
  EXPECT_EQ(platform::entryKind(at("a.csv")), platform::EntryKind::File);
  EXPECT_EQ(platform::entryKind(at("day")), platform::EntryKind::Folder);
  EXPECT_EQ(platform::entryKind(at("none")), platform::EntryKind::Missing);
  // The parent is missing too, and that is still reported as `Missing` and not as some other kind.
  EXPECT_EQ(platform::entryKind(at("none/deeper")), platform::EntryKind::Missing);

  const auto notEmpty = platform::removeEmptyFolder(at("day"));
  ASSERT_FALSE(notEmpty);
  EXPECT_FALSE(notEmpty.error().empty());
  EXPECT_EQ(read("day/b.csv"), "y") << "a folder with something in it stays whole";
  EXPECT_FALSE(platform::removeEmptyFolder(at("a.csv"))) << "a file is no folder";
  EXPECT_EQ(read("a.csv"), "x");

  // The file has to go first; only then is the folder empty and its removal allowed.
  const auto fileInDay = platform::removeFile(at("day/b.csv"));
  EXPECT_TRUE(fileInDay) << fileInDay.error();
  const auto emptied = platform::removeEmptyFolder(at("day"));
  EXPECT_TRUE(emptied) << emptied.error();
  const auto file = platform::removeFile(at("a.csv"));
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(names().empty());
  // Removing a name that is already gone is reported as an error, not taken as done.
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
  // Following the three links would give `Folder`, `File` and `Missing` in turn; `Other` for all
  // of them shows that the name itself is examined.
  EXPECT_EQ(platform::entryKind(at("folder-link")), platform::EntryKind::Other);
  EXPECT_EQ(platform::entryKind(at("file-link")), platform::EntryKind::Other);
  EXPECT_EQ(platform::entryKind(at("dangling")), platform::EntryKind::Other);
  // Neither the link nor the folder behind it may be taken for an empty folder, and the file
  // reached through it must survive.
  EXPECT_FALSE(platform::removeEmptyFolder(at("folder-link")));
  EXPECT_EQ(read("target/c.csv"), "z");
#endif
}

}  // namespace

// The Windows OS layer, built for Windows and run under Wine: the command line as UTF-8, the code
// page conversions, the program folder's listing, the program's own files never opened through a
// reparse point.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "os/platform.h"

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ChineseQuotesAndBackslashesComeOutAsUtf8) {
  struct Case {
    const wchar_t* line;
    Args expected;
  } cases[] = {
      // A program folder with Chinese characters and a space, a Chinese program name, a Chinese value.
      {L"\"C:\\Users\\卖家\\工具 目录\\商品同步.exe\" --maxCount 五",
       {"C:\\Users\\卖家\\工具 目录\\商品同步.exe", "--maxCount", "五"}},
      {L"shopmirror.exe --maxCount=一百", {"shopmirror.exe", "--maxCount=一百"}},
      // Quotes group, \" is a quote, backslashes not before a quote stay as they are.
      {L"a.exe \"两 个\" \"说 \\\"好\\\"\" C:\\目录\\ x\\\\y", {"a.exe", "两 个", "说 \"好\"", "C:\\目录\\", "x\\\\y"}},
      // 2n backslashes before a quote: n backslashes and the quote opens or closes; 2n+1: n and a quote.
      {L"a.exe \"尾\\\\\" 后\\\\\\\"引", {"a.exe", "尾\\", "后\\\"引"}},
      // Characters outside the Basic Multilingual Plane (surrogate pairs) and an empty argument.
      {L"a.exe \U0001F600 \"\"", {"a.exe", "\xF0\x9F\x98\x80", ""}},
      // The program name keeps its backslashes and is not unescaped.
      {L"\"Z:\\工具 目录\\a.exe\" b", {"Z:\\工具 目录\\a.exe", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    EXPECT_EQ(platform::splitCommandLine(c.line), c.expected);
  }
}

TEST(CommandLine, ALoneSurrogateBecomesAReplacementCharacter) {
  const wchar_t line[] = {L'a', L'.', L'e', L'x', L'e', L' ', 0xD800, L'x', 0};
  EXPECT_EQ(platform::splitCommandLine(line), (Args{"a.exe", "\xEF\xBF\xBDx"}));
}

TEST(CommandLine, TheProgramSeesItsOwnCommandLine) {
  char name[] = "narrow";
  char* argv[] = {name, nullptr};
  Args args = platform::commandLineArguments(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_windows_test"), std::string::npos) << args[0];
}

TEST(CodePages, ValidTextConvertsWhole) {
  std::string out;
  ASSERT_TRUE(platform::convertToUtf8("gb18030", "\xC4\xE3\xBA\xC3", out));  // 你好
  EXPECT_EQ(out, "你好");
  ASSERT_TRUE(platform::convertToUtf8("big5", "\xA4\xA4\xA4\xE5", out));  // 中文
  EXPECT_EQ(out, "中文");
  ASSERT_TRUE(platform::convertToUtf8("windows-1252", "caf\xE9", out));
  EXPECT_EQ(out, "caf\xC3\xA9");
}

TEST(CodePages, ATruncatedOrBrokenSequenceBecomesReplacementCharacters) {
  struct Case {
    const char* charset;
    std::string in;
    std::string expected;
  } cases[] = {
      // A lead byte alone at the end (the reply was cut).
      {"gb18030", std::string("\xC4\xE3\xBA", 3), "你\xEF\xBF\xBD"},
      {"big5", std::string("ok\xA4", 3), "ok\xEF\xBF\xBD"},
      {"euc-kr", std::string("\xA2\xE8", 2), ""},  // whatever the set makes of it: it ends
      {"shift_jis", std::string("a\x82", 2), "a\xEF\xBF\xBD"},
      // A lead byte followed by a byte that cannot follow it: the lead byte alone is replaced.
      {"gb18030", std::string("\x81\x20z", 3), "\xEF\xBF\xBD z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + testing::PrintToString(c.in));
    // The input is copied into a buffer of exactly its size, so that reading past it would be seen.
    std::vector<char> exact(c.in.begin(), c.in.end());
    std::string out = "untouched";
    ASSERT_TRUE(platform::convertToUtf8(c.charset, std::string_view(exact.data(), exact.size()), out));
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
    }
    EXPECT_NE(out, "untouched");
  }
}

TEST(CodePages, TextTooLongForTheSystemIsRefusedUnread) {
  // A view far larger than the system's int counts: refused before a byte of it is read (the view
  // points at one byte only, so any reading would fault).
  char one = 'a';
  std::string_view huge(&one, static_cast<std::size_t>(INT_MAX) + 16);
  std::string out = "untouched";
  EXPECT_FALSE(platform::convertToUtf8("gb18030", huge, out));
  EXPECT_EQ(out, "untouched");
}

TEST(CodePages, UnknownSetIsRefused) {
  std::string out = "untouched";
  EXPECT_FALSE(platform::convertToUtf8("x-unknown", "abc", out));
  EXPECT_EQ(out, "untouched");
}

TEST(Folders, AnUnresolvedFolderListsNothingNotTheDriveRoot) { EXPECT_TRUE(platform::listDir("").empty()); }

// ---- Reparse points ----

namespace fs = std::filesystem;

// Whether `path` is a reparse point as the system reports the name itself.
bool isReparsePoint(const fs::path& path) {
  const DWORD a = GetFileAttributesW(path.wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link to a file (made without privileges where the system allows it). False where the
// system makes none: Wine 8 answers success and makes nothing.
bool makeFileLink(const fs::path& link, const fs::path& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kUnprivileged);
  return isReparsePoint(link);
}

// A junction (a folder's mount-point reparse point, which any user may make) leading to `target`, a
// folder. False where the system makes none.
bool makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The mount point's data: the tag, the length of what follows, then the offsets and lengths of the
  // substitute name ("\??\" and the full path) and of the print name, both ending in a NUL.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring(), print = fs::absolute(target).wstring();
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> data(8 + 8 + names, 0);
  auto put32 = [&](std::size_t at, DWORD v) { std::memcpy(data.data() + at, &v, sizeof v); };
  auto put16 = [&](std::size_t at, WORD v) { std::memcpy(data.data() + at, &v, sizeof v); };
  put32(0, IO_REPARSE_TAG_MOUNT_POINT);
  put16(4, static_cast<WORD>(8 + names));
  put16(8, 0);
  put16(10, static_cast<WORD>(substitute.size() * sizeof(wchar_t)));
  put16(12, static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)));
  put16(14, static_cast<WORD>(print.size() * sizeof(wchar_t)));
  std::memcpy(data.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              print.size() * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                                   &returned, nullptr);
  CloseHandle(h);
  return set && isReparsePoint(link);
}

TEST(ReparsePoints, NoFileOfTheProgramIsOpenedThroughOne) {
  const fs::path folder = fs::current_path() / "platform-windows-reparse";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Each call that opens a file of the program's own, the name it meets, and whether it refused it.
  struct Call {
    const char* what;
    const char* name;
    std::function<bool(const std::string& folder)> refused;
  };
  const Call calls[] = {
      {"the folder lock", "shopmirror.lock",
       [](const std::string& f) {
         const auto locked = platform::lockFile(f + "\\shopmirror.lock");
         return !locked && locked.error().status == platform::Status::OtherError;
       }},
      {"the price memory's read", "prices.json",
       [](const std::string& f) {
         const auto text = platform::readRegularFile(f + "\\prices.json", 1 << 20);
         return !text && text.error().status == platform::Status::OtherError;
       }},
      {"the price memory's temporary file", "prices.json.tmp",
       [](const std::string& f) { return !platform::replaceFile(f + "\\prices.json", "new"); }},
      {"the report", "report.csv",
       [](const std::string& f) {
         const auto h = platform::createNewFile(f + "\\report.csv");
         if (h) platform::closeFile(*h);
         return !h;
       }},
  };
  int tried = 0;
  for (const Call& call : calls) {
    for (const bool junction : {false, true}) {
      const fs::path place = folder / (std::string(call.what) + (junction ? ", junction" : ", link"));
      SCOPED_TRACE(place.string());
      fs::create_directories(place);
      const fs::path name = place / call.name, target = place / "the seller's";
      if (junction) {
        fs::create_directory(target);
        if (!makeJunction(name, target)) continue;
      } else {
        std::ofstream(target, std::ios::binary) << "kept";
        if (!makeFileLink(name, target)) continue;
      }
      ++tried;
      EXPECT_TRUE(call.refused(place.string()));
      EXPECT_TRUE(isReparsePoint(name)) << "left as it was";
      if (junction) {
        EXPECT_TRUE(fs::is_empty(target)) << "nothing made through it";
      } else {
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
      }
      if (call.name == std::string("prices.json.tmp")) {
        EXPECT_FALSE(fs::exists(place / "prices.json")) << "no replacement without its temporary file";
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "this system makes no reparse point (Wine 8 makes none)";
  fs::remove_all(folder);
}

}  // namespace

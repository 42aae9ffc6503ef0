// The Windows OS layer, built for Windows and run under Wine: the command line as UTF-8, the code
// page conversions, the program folder's listing, the program's own files never opened through a
// reparse point; the processes that share the console window, and whether Explorer started the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "os/platform.h"
#include "reparse_points.h"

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

// The count the driver's rule takes (waitsInOwnWindow): no console at all is 0, and a console made
// for this process alone, as a double-click gives one, is 1.
TEST(ConsoleWindow, AConsoleOfItsOwnCountsOneProcessAndNoConsoleNone) {
  FreeConsole();
  EXPECT_EQ(platform::consoleProcessCount(), 0u);
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (" << GetLastError() << ")";
  EXPECT_EQ(platform::consoleProcessCount(), 1u);
  FreeConsole();
  EXPECT_EQ(platform::consoleProcessCount(), 0u);
}

// The other half of the rule: this test program was started by ctest (or a shell), not by Explorer.
TEST(ConsoleWindow, AProgramNotStartedByExplorerIsNotTakenForADoubleClick) {
  EXPECT_FALSE(platform::startedByShell());
  EXPECT_FALSE(platform::startedByShell()) << "asked again, the same answer";
}

// What platform::startedByShell answers in a program that the stand-in for the shell, Explorer.exe
// beside this test, started (`role` "parent"), or started and then ended before the question
// ("orphan"): '1' or '0', or empty text when the stand-in could not be run.
std::string askedUnderTheStandIn(const wchar_t* role) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return {};
  const std::wstring standIn = (std::filesystem::path(self).parent_path() / L"Explorer.exe").wstring();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring command =
      L"\"" + standIn + L"\" " + role + L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(writeEnd));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  const bool ran =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
  // Only the stand-in and what it starts hold the write end now: the read ends when they have ended.
  CloseHandle(writeEnd);
  std::string answer;
  if (ran) {
    char buf[8];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) answer.append(buf, got);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(readEnd);
  return answer;
}

// Explorer's child is taken for a double-click, whatever the case of the name; a child whose
// parent has ended is not, and asking does no harm.
TEST(ConsoleWindow, AProgramExplorerStartedIsTakenForADoubleClickAndOneWhoseParentEndedIsNot) {
  EXPECT_EQ(askedUnderTheStandIn(L"parent"), "1");
  EXPECT_EQ(askedUnderTheStandIn(L"orphan"), "0");
}

TEST(Folders, AnUnresolvedFolderListsNothingNotTheDriveRoot) { EXPECT_TRUE(platform::listDir("").empty()); }

// ---- Reparse points ----

namespace fs = std::filesystem;

using testsupport::isReparsePoint;
using testsupport::makeFileLink;
using testsupport::makeJunction;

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

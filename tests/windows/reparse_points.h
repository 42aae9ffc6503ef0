// Links of the Windows kinds, made by the tests (never by the program): a symbolic link, made
// without privileges where the system allows it, and a junction, which any user may make. Wine 8
// makes neither: each maker says whether it made one.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Whether `path` is a reparse point as the system reports the name itself.
inline bool isReparsePoint(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link to a file (made without privileges where the system allows it). False where the
// system makes none: Wine 8 answers success and makes nothing.
inline bool makeFileLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kUnprivileged);
  return isReparsePoint(link);
}

// A junction (a folder's mount-point reparse point, which any user may make) leading to `target`, a
// folder (which need not exist). False where the system makes none.
inline bool makeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The mount point's data: the tag, the length of what follows, then the offsets and lengths of the
  // substitute name ("\??\" and the full path) and of the print name, both ending in a NUL.
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring(),
                     print = std::filesystem::absolute(target).wstring();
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

// Under Wine, which makes no Windows link, the tests make a Unix symbolic link instead: Wine shows
// it as a reparse point of the folder's name (not of a handle to it, which is the folder it leads
// to). Wine starts a Unix program as it starts a Windows one, but does not wait for its end: the
// caller says when it is done (looked for up to a safety limit of 10 s, never reached when the
// program works). False outside Wine, or when it was not done.
inline bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

inline bool runUnixProgram(const char* program, const std::wstring& options,
                           const std::vector<std::filesystem::path>& paths, const std::function<bool()>& done) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  using ToDos = wchar_t*(CDECL*)(const char*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Wine's own exports, looked up by name as any function of a library is.
  const auto toUnix =
      reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (toUnix == nullptr || toDos == nullptr) return false;
  wchar_t* dosProgram = toDos(program);
  if (dosProgram == nullptr) return false;
  std::wstring command = L"\"" + std::wstring(dosProgram) + L"\" " + options;
  HeapFree(GetProcessHeap(), 0, dosProgram);
  for (const auto& path : paths) {
    char* name = toUnix(std::filesystem::absolute(path).wstring().c_str());
    const std::string unixName = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    command += L" \"" + std::wstring(unixName.begin(), unixName.end()) + L"\"";  // the tests' names are ASCII
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 1000 && !done(); ++i) Sleep(10);
  return done();
}

// A link to the folder `target`: a symbolic link where the system makes one, else a junction, else
// (under Wine) a Unix symbolic link, but none to nowhere there (Wine shows that as no name at all).
// False where none can be made.
inline bool makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  constexpr DWORD kFolderUnprivileged = 0x1 | 0x2;  // SYMBOLIC_LINK_FLAG_DIRECTORY, ..._ALLOW_UNPRIVILEGED_CREATE
  if (CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kFolderUnprivileged) &&
      isReparsePoint(link))
    return true;
  if (makeJunction(link, target)) return true;
  RemoveDirectoryW(link.wstring().c_str());  // the folder of a junction that did not take
  return std::filesystem::is_directory(target) &&
         runUnixProgram("/bin/ln", L"-s", {target, link}, [&link] { return isReparsePoint(link); });
}

// Removes a link that makeFolderLink made, never what it leads to (under Wine, RemoveDirectoryW
// removes the folder a Unix link leads to, and std::filesystem::remove_all never ends on one).
inline void removeFolderLink(const std::filesystem::path& link) {
  if (underWine())
    runUnixProgram("/bin/rm", L"", {link}, [&link] { return !isReparsePoint(link); });
  else
    RemoveDirectoryW(link.wstring().c_str());
}

}  // namespace testsupport

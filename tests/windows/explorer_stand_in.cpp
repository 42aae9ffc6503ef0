// A stand-in for the Windows shell, built as Explorer.exe (the case differs from the shell's own
// explorer.exe on purpose): what platform::startedByShell answers in a process it started.
//   Explorer.exe parent PIPE   starts itself as "child PIPE" and waits for it
//   Explorer.exe orphan PIPE   starts itself as "late PIPE HANDLE" and ends at once
//   child PIPE / late ...      writes '1' (started by the shell) or '0' to the pipe's write handle PIPE
//                              ("late": first waits until the process HANDLE, its parent, has ended)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "os/platform.h"

namespace {

HANDLE handleOf(const wchar_t* text) { return reinterpret_cast<HANDLE>(std::wcstoull(text, nullptr, 10)); }

// Starts this program again with `args`, the handles marked inheritable passed on.
bool startSelf(const std::wstring& args, PROCESS_INFORMATION& started) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring role = argv[1], pipe = argv[2];
  if (role == L"child" || (role == L"late" && argc == 4)) {
    if (role == L"late") {
      const HANDLE parent = handleOf(argv[3]);
      WaitForSingleObject(parent, INFINITE);
      CloseHandle(parent);
    }
    const char answer = platform::startedByShell() ? '1' : '0';
    DWORD written = 0;
    return WriteFile(handleOf(pipe.c_str()), &answer, 1, &written, nullptr) ? 0 : 3;
  }
  PROCESS_INFORMATION started{};
  if (role == L"parent") {
    if (!startSelf(L"child " + pipe, started)) return 4;
    WaitForSingleObject(started.hProcess, INFINITE);
  } else if (role == L"orphan") {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0))
      return 5;
    if (!startSelf(L"late " + pipe + L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(self)), started)) return 4;
  } else {
    return 2;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

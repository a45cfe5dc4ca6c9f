// Stands in for Sorvi.exe where a test needs an answer Sorvi never gives:
// writes the text of SORVI_TEST_BLOCK_TEXT (ASCII) into the block named by
// memory=NAME, or leaves the block untouched without that variable, and ends
// with the code in SORVI_TEST_EXIT_CODE (0 without it), as a Sorvi.exe that
// broke down would. With SORVI_TEST_HANG set it never ends, as one that hung.
//
// With SORVI_TEST_GRANDCHILD naming a file, it first starts a copy of itself
// that opens the block by name, keeps it open, writes its process id into
// that file and never ends; the first goes on once the file is there (or
// ends with code 9 when the copy could not be started). A text of 4,096
// characters or more ends it with code 11.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "tests/support/start_retry.h"

namespace {

// How long the copy may take to start under a loaded Wine.
constexpr ULONGLONG kGrandchildWaitMs = 120000;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// The copy: holds the block, says so, and hangs.
[[noreturn]] void HoldBlock(const std::wstring& name) {
  const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) ExitProcess(10);
  const std::wstring file = Variable(L"SORVI_TEST_GRANDCHILD");
  const std::wstring partial = file + L".partial";
  const std::string pid = std::to_string(GetCurrentProcessId());
  const HANDLE out =
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(out, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  CloseHandle(out);
  // Whole or not there: the first reads it as soon as it stands.
  MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  Sleep(INFINITE);
  ExitProcess(0);
}

bool StartGrandchild(const std::wstring& name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" hold \"memory=" + name + L"\"";
  // A parent starts it as Sorvi.exe, its standard handles NUL: the line of
  // a retry is lost, but the retry is still only of a refused start.
  bool started = false;
  harness::RetryRefusedStart("block_scribbler.exe hold", [&] {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      return GetLastError();
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    started = true;
    return 0ul;
  });
  return started;
}

bool WaitForFile(const std::wstring& file) {
  const ULONGLONG deadline = GetTickCount64() + kGrandchildWaitMs;
  while (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring name;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"memory=", 7) == 0) name = argv[i] + 7;
  }
  if (argc > 1 && std::wcscmp(argv[1], L"hold") == 0) HoldBlock(name);
  if (const std::wstring file = Variable(L"SORVI_TEST_GRANDCHILD"); !file.empty()) {
    if (!StartGrandchild(name) || !WaitForFile(file)) return 9;
  }
  if (GetEnvironmentVariableW(L"SORVI_TEST_HANG", nullptr, 0) != 0) Sleep(INFINITE);
  wchar_t code[16] = {};
  const int exitCode = GetEnvironmentVariableW(L"SORVI_TEST_EXIT_CODE", code, 16) != 0
                           ? static_cast<int>(std::wcstol(code, nullptr, 10))
                           : 0;
  wchar_t text[4096] = {};
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", text, 4096);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return exitCode;
  if (length >= 4096) return 11;  // a text this stand-in cannot hold
  const HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
  if (mapping == nullptr) return exitCode;
  if (auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
    for (DWORD i = 0; i < length && i < 4096; ++i) view[i] = static_cast<char>(text[i]);
    view[length] = '\0';
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return exitCode;
}

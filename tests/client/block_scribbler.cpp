// Stands in for Sorvi.exe where a test needs an answer Sorvi never gives:
// writes the text of SORVI_TEST_BLOCK_TEXT (ASCII) into the block named by
// memory=NAME, or leaves the block untouched without that variable, and ends
// with the code in SORVI_TEST_EXIT_CODE (0 without it), as a Sorvi.exe that
// broke down would. With SORVI_TEST_HANG set it never ends, as one that hung.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (GetEnvironmentVariableW(L"SORVI_TEST_HANG", nullptr, 0) != 0) Sleep(INFINITE);
  std::wstring name;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"memory=", 7) == 0) name = argv[i] + 7;
  }
  wchar_t code[16] = {};
  const int exitCode = GetEnvironmentVariableW(L"SORVI_TEST_EXIT_CODE", code, 16) != 0
                           ? static_cast<int>(std::wcstol(code, nullptr, 10))
                           : 0;
  wchar_t text[4096] = {};
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", text, 4096);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return exitCode;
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

// Stands in for Sorvi.exe where a test needs an answer Sorvi never gives:
// writes the text of SORVI_TEST_BLOCK_TEXT (ASCII) into the block named by
// memory=NAME and ends with code 0.
#include <windows.h>

#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring name;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"memory=", 7) == 0) name = argv[i] + 7;
  }
  wchar_t text[4096] = {};
  const DWORD length = GetEnvironmentVariableW(L"SORVI_TEST_BLOCK_TEXT", text, 4096);
  const HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
  if (mapping == nullptr) return 0;
  if (auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
    for (DWORD i = 0; i < length && i < 4096; ++i) view[i] = static_cast<char>(text[i]);
    view[length] = '\0';
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return 0;
}

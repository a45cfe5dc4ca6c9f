#include "log/debug_log.h"

#include <windows.h>

#include <string>

bool DebugMarkerPresent() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring marker(path, length);
  const auto cut = marker.find_last_of(L"\\/");
  marker.resize(cut == std::wstring::npos ? 0 : cut + 1);
  marker += L"test.ini";
  return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void InitDebugLog() {}

void DebugLog(const char*, int, const std::ostringstream&) {}

void DrainDebugLog(std::chrono::milliseconds) {}

#include "sim/text.h"

#include <windows.h>

#include "win/code_page.h"

std::string Utf8FromWide(std::wstring_view text) { return win::WideToNarrow(text, CP_UTF8); }

std::wstring WideFromUtf8(std::string_view text) { return win::NarrowToWide(text, CP_UTF8); }

std::wstring EnvironmentValue(const wchar_t* name) {
  // The process's own block, not the C runtime's copy: tests set variables
  // with SetEnvironmentVariableW in the same process.
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
  value.resize(length < needed ? length : 0);
  return value;
}

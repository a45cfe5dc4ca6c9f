#include "sim/text.h"

#include <windows.h>

namespace sim {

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

}  // namespace sim

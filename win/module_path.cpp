#include "win/module_path.h"

namespace win {

std::wstring ModulePath(HMODULE module, ModuleFileNameReader read) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = read(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ModulePathWithin(DWORD limit, HMODULE module, ModuleFileNameReader read) {
  std::wstring path(limit, L'\0');
  const DWORD length = limit == 0 ? 0 : read(module, path.data(), limit);
  if (length == 0 || length >= limit) return {};
  path.resize(length);
  return path;
}

std::wstring ProgramDirectory() {
  std::wstring path = ModulePath();
  path.resize(path.find_last_of(L"\\/") + 1);
  return path;
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(address), &module);
  return module;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace win

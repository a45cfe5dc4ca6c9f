#include "tests/selftest/class_registration.h"

#include <vector>

#include "win/code_page.h"
#include "win/unique_resource.h"

namespace selftest {
namespace {

// The default value of `key` when it is a text, without expanding it.
std::optional<std::wstring> DefaultText(HKEY key) {
  // The size is asked first and the data read second, so a value that grows in between is tried
  // again, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // Registry sizes are in bytes and the stored text may lack its ending zero: 10 bytes give 5 +
    // 1 characters.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG status = RegQueryValueExW(key, nullptr, nullptr, &type,
                                         reinterpret_cast<BYTE*>(buffer.data()), &read);
    if (status == ERROR_MORE_DATA) continue;  // it grew in between
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    const std::wstring_view text(buffer.data(), read / sizeof(wchar_t));
    return std::wstring(win::UpToFirstZero(text));
  }
  return std::nullopt;
}

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

HRESULT CallEntry(const std::wstring& dll, const char* entry) {
  const win::UniqueModule module(
      LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  const auto call = reinterpret_cast<EntryPoint>(
      reinterpret_cast<void (*)()>(GetProcAddress(module.Get(), entry)));
  if (call == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  return call();
}

}  // namespace

RegisteredClass ReadRegisteredClass(std::wstring_view clsid) {
  RegisteredClass found;
  const std::wstring path = L"CLSID\\" + std::wstring(clsid);
  win::UniqueRegistryKey key;
  const LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Receive());
  // Only a missing key counts as not registered.
  if (status == ERROR_FILE_NOT_FOUND) return found;
  // A key that cannot be read is taken as somebody's registration.
  found.present = true;
  if (status != ERROR_SUCCESS) return found;
  found.name = DefaultText(key.Get());
  win::UniqueRegistryKey server;
  if (RegOpenKeyExW(key.Get(), L"InprocServer32", 0, KEY_READ, server.Receive()) == ERROR_SUCCESS) {
    found.server = DefaultText(server.Get());
  }
  return found;
}

HRESULT RegisterServer(const std::wstring& dll) { return CallEntry(dll, "DllRegisterServer"); }

HRESULT UnregisterServer(const std::wstring& dll) { return CallEntry(dll, "DllUnregisterServer"); }

}  // namespace selftest

#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

// A COM class's registration as programs of this program's bitness see it
// (HKEY_CLASSES_ROOT in this process's view), and the registration entries
// of an in-process server.
namespace selftest {

struct RegisteredClass {
  bool present = false;  // the class key is there, or could not be read
  // The class key's and InprocServer32's default values as found: nullopt
  // when there is none or it is not a text. Nothing in them is expanded.
  std::optional<std::wstring> name;
  std::optional<std::wstring> server;
};

RegisteredClass ReadRegisteredClass(std::wstring_view clsid);

// The server's own DllRegisterServer or DllUnregisterServer, called in this
// process: S_OK, the entry's failure, or the error of loading the DLL.
HRESULT RegisterServer(const std::wstring& dll);
HRESULT UnregisterServer(const std::wstring& dll);

}  // namespace selftest

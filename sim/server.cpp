// The in-process server's exports: class object, unload test, registration.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <string>

#include "device/cert_contract.h"
#include "sim/journal.h"
#include "sim/sim_key.h"
#include "sim/simulated_key.h"
#include "win/class_factory.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

std::wstring ClsidKey() { return std::wstring(L"CLSID\\") + device::kCertDeviceClsidText.data(); }

win::StaticClassFactory classObject{win::kClassFactoryTable, &sim::CreateSimKey};

// This DLL's own path, not the executable's.
std::wstring ServerPath() { return win::ModulePath(win::ModuleOf(&classObject)); }

LONG CreateKey(HKEY parent, const std::wstring& subkey, win::UniqueRegistryKey& key) {
  return RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                         nullptr, key.Receive(), nullptr);
}

LONG SetText(const win::UniqueRegistryKey& key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != device::kCertDeviceClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return win::QueryClassFactory(classObject, iid, object);
}

// COM asks this when the process's last apartment shuts down, so the line
// marks the end of the process's COM use and shows any key still alive.
STDAPI DllCanUnloadNow() {
  const LONG live = sim::LiveSimKeys();
  const HRESULT hr = live == 0 && classObject.locks == 0 ? S_OK : S_FALSE;
  sim::AppendEvent("DllCanUnloadNow",
                   {{"live", static_cast<Json::Int>(live)}, {"hr", static_cast<Json::Int>(hr)}});
  return hr;
}

// Only the unload is journalled; a process that terminates itself never
// gets here.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) {
    sim::AppendEvent("ProcessDetach", {{"live", static_cast<Json::Int>(sim::LiveSimKeys())},
                                       {"process_exit", reserved != nullptr}});
  }
  return TRUE;
}

STDAPI DllRegisterServer() {
  const std::wstring path = ServerPath();
  if (path.empty()) return SELFREG_E_CLASS;
  win::UniqueRegistryKey clsid;
  win::UniqueRegistryKey server;
  if (CreateKey(HKEY_CLASSES_ROOT, ClsidKey(), clsid) != ERROR_SUCCESS ||
      CreateKey(HKEY_CLASSES_ROOT, ClsidKey() + L"\\InprocServer32", server) != ERROR_SUCCESS ||
      SetText(clsid, nullptr, std::wstring(sim::kRegisteredName)) != ERROR_SUCCESS ||
      SetText(server, nullptr, path) != ERROR_SUCCESS ||
      SetText(server, L"ThreadingModel", L"Apartment") != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey().c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

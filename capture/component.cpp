#include "capture/component.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_facts.h"
#include "capture/session.h"
#include "capture/wrapper.h"
#include "device/cert_contract.h"
#include "win/class_factory.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace capture {

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// A real component's DLL, loaded once for the process and kept until COM
// asks whether it may go.
struct LoadedServer {
  HMODULE module;
  CanUnloadNowFunction canUnloadNow;
};

std::mutex state;  // guards the three below
std::unique_ptr<Session> session;
bool sessionTried = false;
std::vector<LoadedServer> loaded;

HRESULT CreateComponent(REFIID iid, void** object) noexcept;
HRESULT CreateAggregate(IUnknown* outer, REFIID iid, void** object) noexcept;

// The class object, for both the capture's class and the component's.
win::StaticClassFactory classObject{win::kClassFactoryTable, &CreateComponent, &CreateAggregate};

std::wstring ClassKey(const device::GuidText& clsid) {
  return std::wstring(L"Software\\Classes\\CLSID\\") + clsid.data();
}

// A REG_SZ or REG_EXPAND_SZ value as it is written, with its type.
struct RegistryText {
  std::wstring text;
  DWORD type = REG_SZ;
};

std::optional<RegistryText> ReadText(HKEY root, const std::wstring& subkey, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (RegGetValueW(root, subkey.c_str(), name, flags, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(root, subkey.c_str(), name, flags, &type, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(win::UpToFirstZero(text).size());
  return RegistryText{std::move(text), type};
}

std::wstring Expanded(const RegistryText& value) {
  if (value.type != REG_EXPAND_SZ) return value.text;
  std::wstring expanded(ExpandEnvironmentStringsW(value.text.c_str(), nullptr, 0), L'\0');
  ExpandEnvironmentStringsW(value.text.c_str(), expanded.data(),
                            static_cast<DWORD>(expanded.size()));
  expanded.resize(win::UpToFirstZero(expanded).size());
  return expanded;
}

std::wstring DefaultFolder() {
  win::UniqueResource<win::NullIsEmpty<PWSTR, &CoTaskMemFree>> programData;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, programData.Receive()))) {
    return {};
  }
  return std::wstring(programData.Get()) + L"\\" + std::wstring(kDefaultFolderUnderProgramData);
}

// In this process's own registry view, which is the capture's bitness.
Settings ReadSettings() {
  const std::wstring key = ClassKey(kCaptureClsidText) + L"\\" + std::wstring(kSettingsKey);
  Settings settings;
  const std::wstring folderName(kFolderValue);
  if (const std::optional<RegistryText> folder =
          ReadText(HKEY_LOCAL_MACHINE, key, folderName.c_str())) {
    settings.folder = Expanded(*folder);
  } else {
    settings.folder = DefaultFolder();
  }
  const std::wstring redactName(kRedactTextsValue);
  DWORD redact = 0;
  DWORD bytes = sizeof redact;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), redactName.c_str(), RRF_RT_REG_DWORD, nullptr,
                   &redact, &bytes) == ERROR_SUCCESS) {
    settings.redactTexts = redact != 0;
  }
  return settings;
}

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  const win::UniqueLocal<wchar_t*> held(text);
  std::wstring message = length == 0 ? std::wstring() : std::wstring(text, length);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return win::ToUtf8(message) + " (error " + std::to_string(error) + ")";
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Where a creation stopped, for the file.
struct Failure {
  HRESULT hr;
  std::string error;
};

// The real component's file, read as COM reads it (HKEY_CLASSES_ROOT, this
// process's view) but at the component's class itself, past its TreatAs.
struct ComponentFile {
  std::optional<std::wstring> registered;  // as written
  std::wstring path;                       // expanded, without quotes
};

std::optional<ComponentFile> ReadComponentFile() {
  const std::wstring key =
      std::wstring(L"CLSID\\") + device::kCertDeviceClsidText.data() + L"\\InprocServer32";
  const std::optional<RegistryText> value = ReadText(HKEY_CLASSES_ROOT, key, nullptr);
  if (!value) return std::nullopt;
  ComponentFile file{value->text, Expanded(*value)};
  if (file.path.size() >= 2 && file.path.front() == L'"' && file.path.back() == L'"') {
    file.path = file.path.substr(1, file.path.size() - 2);
  }
  return file;
}

// The session is made at the first creation, the header naming the
// component as the registry names it then.
Session* ProcessSession(const std::optional<ComponentFile>& file) {
  const std::lock_guard<std::mutex> hold(state);
  if (!sessionTried) {
    sessionTried = true;
    session = OpenSession(ReadSettings(), ThisProcess(),
                          file ? file->registered : std::optional<std::wstring>());
  }
  return session.get();
}

void ReleaseFactory(IClassFactory* factory) noexcept { factory->Release(); }

void KeepLoaded(HMODULE module) {
  const std::lock_guard<std::mutex> hold(state);
  for (const LoadedServer& server : loaded) {
    if (server.module == module) {
      FreeLibrary(module);  // the reference kept at the first load is enough
      return;
    }
  }
  loaded.push_back({module, reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void (*)()>(
                                GetProcAddress(module, "DllCanUnloadNow")))});
}

using ClassFactoryHolder = win::UniqueResource<win::NullIsEmpty<IClassFactory*, &ReleaseFactory>>;

// The real component's class object, as COM would get it for an in-process
// server: its DLL loaded by its registered path, its own DllGetClassObject
// for its own class.
std::optional<Failure> GetRealFactory(const std::optional<ComponentFile>& file,
                                      ClassFactoryHolder& factory) {
  if (!file || file->path.empty()) {
    return Failure{REGDB_E_CLASSNOTREG, "the component's class names no InprocServer32 file"};
  }
  HMODULE module = LoadLibraryExW(file->path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    return Failure{HRESULT_FROM_WIN32(error),
                   "LoadLibraryExW " + win::ToUtf8(file->path) + ": " + SystemText(error)};
  }
  if (module == win::ModuleOf(&classObject)) {
    FreeLibrary(module);
    return Failure{REGDB_E_CLASSNOTREG, "the component's class names the capture component itself"};
  }
  const auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) {
    FreeLibrary(module);
    return Failure{CO_E_ERRORINDLL, win::ToUtf8(file->path) + " exports no DllGetClassObject"};
  }
  KeepLoaded(module);
  const HRESULT hr =
      getClassObject(device::kCertDeviceClsid, IID_IClassFactory, factory.ReceiveAsVoid());
  if (FAILED(hr)) return Failure{hr, "DllGetClassObject failed with " + HresultText(hr)};
  if (!factory) return Failure{E_POINTER, "DllGetClassObject gave no class object"};
  return std::nullopt;
}

// The real component's object, with one reference.
std::optional<Failure> MakeRealObject(const std::optional<ComponentFile>& file, void** real) {
  ClassFactoryHolder factory;
  if (std::optional<Failure> failure = GetRealFactory(file, factory)) return failure;
  const HRESULT hr = factory.Get()->CreateInstance(nullptr, device::kCertDeviceIid, real);
  if (FAILED(hr))
    return Failure{hr, "IClassFactory::CreateInstance failed with " + HresultText(hr)};
  if (*real == nullptr) return Failure{E_POINTER, "IClassFactory::CreateInstance gave no object"};
  return std::nullopt;
}

HRESULT RecordedFailure(Session* recording, const Failure& failure) {
  const DWORD error = GetLastError();
  if (recording != nullptr) RecordCreated(*recording, failure.hr, failure.error);
  SetLastError(error);
  return failure.hr;
}

HRESULT CreateComponent(REFIID iid, void** object) noexcept {
  try {
    const std::optional<ComponentFile> file = ReadComponentFile();
    Session* recording = ProcessSession(file);
    void* real = nullptr;
    if (const std::optional<Failure> failure = MakeRealObject(file, &real)) {
      return RecordedFailure(recording, *failure);
    }
    if (recording != nullptr) return WrapObject(*recording, real, iid, object);
    // No session at all (no memory for one): Sorvi still gets its object.
    auto* unknown = static_cast<IUnknown*>(real);
    const HRESULT hr = unknown->QueryInterface(iid, object);
    unknown->Release();
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// An aggregating caller owns the object's identity, which a wrapper cannot
// stand in for: the real class makes it, the caller gets it as is, and the
// file says that nothing of it is recorded.
HRESULT CreateAggregate(IUnknown* outer, REFIID iid, void** object) noexcept {
  try {
    const std::optional<ComponentFile> file = ReadComponentFile();
    Session* recording = ProcessSession(file);
    ClassFactoryHolder factory;
    if (const std::optional<Failure> failure = GetRealFactory(file, factory)) {
      return RecordedFailure(recording, *failure);
    }
    const HRESULT hr = factory.Get()->CreateInstance(outer, iid, object);
    const DWORD error = GetLastError();
    if (recording != nullptr) RecordEvent(*recording, Aggregated{hr});
    SetLastError(error);
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != kCaptureClsid && clsid != device::kCertDeviceClsid) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return win::QueryClassFactory(classObject, iid, object);
}

HRESULT CanUnloadNow() noexcept {
  const std::lock_guard<std::mutex> hold(state);
  if (session) RecordEvent(*session, Ended{});
  if (LiveWrappers() != 0 || classObject.locks != 0) return S_FALSE;
  // A DLL that has no DllCanUnloadNow, or says no, stays for the process.
  std::erase_if(loaded, [](const LoadedServer& server) {
    if (server.canUnloadNow == nullptr || server.canUnloadNow() != S_OK) return false;
    FreeLibrary(server.module);
    return true;
  });
  return S_OK;
}

}  // namespace capture

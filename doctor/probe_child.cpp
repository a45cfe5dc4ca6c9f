#include "doctor/probe_child.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/cert_contract.h"
#include "win/unique_resource.h"

namespace doctor {
namespace {

// The probe's answer in its block: "0x" and eight hex digits.
std::string ProbeAnswer(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// A crash ends the probe at once with the exception's code, with no dialog
// and no debugger to wait for.
LONG WINAPI EndWithTheException(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int ProbeCreationHere(const std::wstring& blockName) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheException);
  // As Sorvi.exe starts: the working folder out of the DLL search, then a
  // single-threaded apartment.
  SetDllDirectoryW(L"");
  const win::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, blockName.c_str()));
  if (!mapping) return 3;
  const win::UniqueView view(MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 3;
  const HRESULT initialized = CoInitialize(nullptr);
  IUnknown* device = nullptr;
  const HRESULT hr = CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL,
                                      device::kCertDeviceIid, reinterpret_cast<void**>(&device));
  const std::string answer = ProbeAnswer(hr);
  std::memcpy(view.Get(), answer.c_str(), answer.size() + 1);
  if (SUCCEEDED(hr) && device != nullptr) device->Release();
  if (SUCCEEDED(initialized)) CoUninitialize();
  return 0;
}

}  // namespace doctor

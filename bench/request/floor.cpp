// The floor for a request: the same platform and component calls that Sorvi
// makes for a command, with none of Sorvi's logic, and a fixed document.
//   floor.exe WORD memory=NAME [pwd=TEXT]   WORD: check valid hello auth nocom
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "device/cert_device.h"
#include "win/code_page.h"

namespace {

const char kDocument[] = "{\n\t\"suc\" : true\n}\n\n";

std::wstring Value(int count, wchar_t** list, const wchar_t* key) {
  const std::size_t length = wcslen(key);
  std::wstring value;
  for (int i = 2; i < count; ++i) {
    if (wcsncmp(list[i], key, length) == 0) value = list[i] + length;
  }
  return value;
}

void ReadOutput(device::ICertDevice* device) {
  BSTR text = nullptr;
  device->lpVtbl->ReadOutput(device, &text);
  SysFreeString(text);
}

void ReadCertificate(device::ICertDevice* device) {
  device->lpVtbl->LoadCertificate(device, 2, 0);
  BSTR certificate = nullptr;
  device->lpVtbl->ReadOutput(device, &certificate);
  for (LONG field : {27, 71, 82}) {
    device->lpVtbl->ReadCertField(device, certificate, field);
    ReadOutput(device);
  }
  SysFreeString(certificate);
}

void Open(device::ICertDevice* device, const std::wstring& password, bool closeOnZero) {
  LONG state = 0;
  device->lpVtbl->QueryDeviceOpen(device, &state);
  if ((state == 0) == closeOnZero) device->lpVtbl->CloseDevice(device);
  BSTR secret = password.empty() ? nullptr : SysAllocString(password.c_str());
  device->lpVtbl->SetCertPassword(device, secret);
  SysFreeString(secret);
  LONG status = 0;
  device->lpVtbl->OpenDeviceEx(device, &status);
}

void WriteDocument(void* view, std::size_t size) {
  std::memset(view, 0, size);
  std::memcpy(view, kDocument, sizeof kDocument - 1);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  const std::wstring word = count > 1 ? list[1] : L"";
  const std::wstring memory = Value(count, list, L"memory=");
  const std::wstring password = Value(count, list, L"pwd=");

  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, memory.c_str());
  void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) : nullptr;
  MEMORY_BASIC_INFORMATION info{};
  const std::size_t size = view && VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;

  if (word != L"nocom") {
    CoInitialize(nullptr);
    device::ICertDevice* device = nullptr;
    CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL, device::kCertDeviceIid,
                     reinterpret_cast<void**>(&device));
    if (device != nullptr) {
      Open(device, word == L"check" ? L"" : password, word != L"check");
      if (word == L"check" || word == L"valid" || word == L"hello") ReadCertificate(device);
      if (word == L"hello" || word == L"auth") {
        device->lpVtbl->CreateHello(device, 0);
        if (word == L"hello") ReadOutput(device);
      }
      if (word == L"auth" && size > 0) {
        // The whole region, then the cut: the plainest way to read it.
        std::wstring input;
        try {
          input = win::NarrowToWide(std::string_view(static_cast<char*>(view), size),
                                    win::CodePage::ThreadAnsi);
        } catch (...) {
        }
        input.resize(wcslen(input.c_str()));
        BSTR data = SysAllocStringLen(input.data(), static_cast<UINT>(input.size()));
        device->lpVtbl->CreateAuth(device, data);
        SysFreeString(data);
        ReadOutput(device);
      }
      device->lpVtbl->CloseDevice(device);
      device->lpVtbl->Release(device);
    }
    CoUninitialize();
  }
  if (size > 0) WriteDocument(view, size);
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

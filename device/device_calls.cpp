#include "device/device_calls.h"

#include <objbase.h>

#include "device/com_error.h"
#include "win/code_page.h"

static_assert(CLSCTX_ALL == 0x17);

namespace {

// A text of the component's is what stands before its first zero: a fixed
// buffer it never filled reads as empty, not as a text of zeros.
std::wstring ComponentText(const Bstr& text) {
  return std::wstring(win::UpToFirstZero(BstrText(text)));
}

}  // namespace

HRESULT CreateCertDevice(CertDevicePtr& device) {
  const HRESULT hr = CoCreateInstance(kCertDeviceClsid, nullptr, CLSCTX_ALL, kCertDeviceIid,
                                      device.ReceiveAsVoid());
  if (FAILED(hr)) device.Reset();
  return hr;
}

Bstr ReadOutputBstr(ICertDevice* device) {
  Bstr text;
  ThrowIfFailed(device->lpVtbl->ReadOutput(device, text.Receive()));
  return text;
}

std::wstring ReadOutput(ICertDevice* device) { return ComponentText(ReadOutputBstr(device)); }

LONG OpenDeviceEx(ICertDevice* device) {
  LONG status = 0;
  ThrowIfFailed(device->lpVtbl->OpenDeviceEx(device, &status));
  return status;
}

OpenAttempt TryOpenDeviceEx(ICertDevice* device) {
  OpenAttempt attempt;
  attempt.hr = device->lpVtbl->OpenDeviceEx(device, &attempt.status);
  return attempt;
}

std::wstring ReadErrorText(ICertDevice* device) {
  Bstr text;
  ThrowIfFailed(device->lpVtbl->ReadErrorText(device, text.Receive()));
  return ComponentText(text);
}

void SetCertPassword(ICertDevice* device, const Bstr& password) {
  ThrowIfFailed(device->lpVtbl->SetCertPassword(device, password.Get()));
}

void CloseDevice(ICertDevice* device) { ThrowIfFailed(device->lpVtbl->CloseDevice(device)); }

LONG QueryDeviceOpen(ICertDevice* device) {
  LONG value = 0;
  ThrowIfFailed(device->lpVtbl->QueryDeviceOpen(device, &value));
  return value;
}

void LoadCertificate(ICertDevice* device, LONG kind, LONG flags) {
  ThrowIfFailed(device->lpVtbl->LoadCertificate(device, kind, flags));
}

void CreateHello(ICertDevice* device, LONG flags) {
  ThrowIfFailed(device->lpVtbl->CreateHello(device, flags));
}

void CreateAuth(ICertDevice* device, const Bstr& data) {
  ThrowIfFailed(device->lpVtbl->CreateAuth(device, data.Get()));
}

void ReadCertField(ICertDevice* device, const Bstr& certificate, LONG field) {
  ThrowIfFailed(device->lpVtbl->ReadCertField(device, certificate.Get(), field));
}

/*
 * Wraps the component's table calls so that callers get plain values and failures become
 * exceptions. CreateCertDevice comes first and supplies the pointer the others use.
 * LoadCertificate, ReadCertField, CreateHello and CreateAuth return no data themselves; ReadOutput
 * or ReadOutputBstr fetches it afterwards. CreateCertDevice and TryOpenDeviceEx hand back the
 * HRESULT instead of throwing.
 */
#include "device/device_calls.h"

#include <objbase.h>

#include "device/com_error.h"
#include "win/checks.h"
#include "win/code_page.h"

namespace device {

// Pins the context mask to in-process server and handler, local server and remote server.
static_assert(CLSCTX_ALL == 0x17);

namespace {

// A text of the component's is what stands before its first zero: a fixed
// buffer it never filled reads as empty, not as a text of zeros.
std::wstring ComponentText(const win::UniqueBstr& text) {
  return std::wstring(win::UpToFirstZero(win::BstrText(text)));
}

}  // namespace

HRESULT CreateCertDevice(CertDevicePtr& device) {
  const HRESULT hr = CoCreateInstance(kCertDeviceClsid, nullptr, CLSCTX_ALL, kCertDeviceIid,
                                      device.ReceiveAsVoid());
  // Leaves the holder empty on failure, so testing it tells whether a component exists.
  if (FAILED(hr)) device.Reset();
  return hr;
}

win::UniqueBstr ReadOutputBstr(ICertDevice* device) {
  // Not cut at the first zero, because ReadCertField needs the certificate output whole.
  win::UniqueBstr text;
  win::ThrowIfFailed(device->lpVtbl->ReadOutput(device, text.Receive()));
  return text;
}

std::wstring ReadOutput(ICertDevice* device) { return ComponentText(ReadOutputBstr(device)); }

LONG OpenDeviceEx(ICertDevice* device) {
  // The status is separate from the HRESULT: a call can succeed and still report a status the
  // caller must judge.
  LONG status = 0;
  win::ThrowIfFailed(device->lpVtbl->OpenDeviceEx(device, &status));
  return status;
}

OpenAttempt TryOpenDeviceEx(ICertDevice* device) {
  OpenAttempt attempt;
  // The HRESULT is stored untested, so a failed open reaches the caller as a value along with its
  // status.
  attempt.hr = device->lpVtbl->OpenDeviceEx(device, &attempt.status);
  return attempt;
}

std::wstring ReadErrorText(ICertDevice* device) {
  win::UniqueBstr text;
  win::ThrowIfFailed(device->lpVtbl->ReadErrorText(device, text.Receive()));
  return ComponentText(text);
}

void SetCertPassword(ICertDevice* device, const win::UniqueBstr& password) {
  // An empty holder passes a null BSTR, which is how CheckDevice opens without a password.
  win::ThrowIfFailed(device->lpVtbl->SetCertPassword(device, password.Get()));
}

void CloseDevice(ICertDevice* device) { win::ThrowIfFailed(device->lpVtbl->CloseDevice(device)); }

LONG QueryDeviceOpen(ICertDevice* device) {
  LONG value = 0;
  win::ThrowIfFailed(device->lpVtbl->QueryDeviceOpen(device, &value));
  return value;
}

void LoadCertificate(ICertDevice* device, LONG kind, LONG flags) {
  win::ThrowIfFailed(device->lpVtbl->LoadCertificate(device, kind, flags));
}

void CreateHello(ICertDevice* device, LONG flags) {
  win::ThrowIfFailed(device->lpVtbl->CreateHello(device, flags));
}

void CreateAuth(ICertDevice* device, const win::UniqueBstr& data) {
  win::ThrowIfFailed(device->lpVtbl->CreateAuth(device, data.Get()));
}

void ReadCertField(ICertDevice* device, const win::UniqueBstr& certificate, LONG field) {
  win::ThrowIfFailed(device->lpVtbl->ReadCertField(device, certificate.Get(), field));
}

}  // namespace device

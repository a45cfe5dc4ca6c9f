#pragma once

#include <windows.h>

#include <string>

#include "device/com_holders.h"

namespace device {

// Typed calls into the certificate device component. Unless a name says
// otherwise, a negative HRESULT raises the COM error, naming the call (see
// ThrowIfFailed).

// Creates the component into `device`; the caller tests the HRESULT, since a
// negative one means the driver component is missing.
HRESULT CreateCertDevice(CertDevicePtr& device);

// The output text of the last LoadCertificate, ReadCertField, CreateHello or
// CreateAuth, up to its first zero; a null BSTR reads as empty.
std::wstring ReadOutput(ICertDevice* device);
// The same output kept as the component gave it, to be passed back unchanged.
win::UniqueBstr ReadOutputBstr(ICertDevice* device);
LONG OpenDeviceEx(ICertDevice* device);
// The text of the last failure, up to its first zero.
std::wstring ReadErrorText(ICertDevice* device);
// A null win::UniqueBstr sets no password.
void SetCertPassword(ICertDevice* device, const win::UniqueBstr& password);
void CloseDevice(ICertDevice* device);
LONG QueryDeviceOpen(ICertDevice* device);
void LoadCertificate(ICertDevice* device, LONG kind, LONG flags);
void CreateHello(ICertDevice* device, LONG flags);
void CreateAuth(ICertDevice* device, const win::UniqueBstr& data);
void ReadCertField(ICertDevice* device, const win::UniqueBstr& certificate, LONG field);

// OpenDeviceEx for the password operations, which test its HRESULT themselves.
struct OpenAttempt {
  HRESULT hr = S_OK;
  LONG status = 0;
};
OpenAttempt TryOpenDeviceEx(ICertDevice* device);

}  // namespace device

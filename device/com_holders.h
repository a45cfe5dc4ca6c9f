#pragma once

#include <windows.h>
#include <oaidl.h>

#include "device/cert_device.h"
#include "win/unique_resource.h"

namespace device {

struct CertDeviceTraits {
  using Value = ICertDevice*;
  static Value Invalid() noexcept { return nullptr; }
  static void Free(Value device) noexcept { device->lpVtbl->Release(device); }
};
// One reference to the certificate device component; Reset drops it.
using CertDevicePtr = win::UniqueResource<CertDeviceTraits>;

}  // namespace device

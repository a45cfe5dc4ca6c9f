// Creates the component as Sorvi does and calls the simulated key's probe
// slot with five integers; with the capture in between, the key's journal
// shows whether the forwarder passed them on unchanged. Prints the HRESULT.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "device/cert_contract.h"
#include "sim/simulated_key.h"

int wmain() {
  CoInitialize(nullptr);
  void* object = nullptr;
  HRESULT hr = CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL,
                                device::kCertDeviceIid, &object);
  if (SUCCEEDED(hr)) {
    using Probe = HRESULT(STDMETHODCALLTYPE*)(void*, LONG, LONG, LONG, LONG, LONG);
    using Release = ULONG(STDMETHODCALLTYPE*)(void*);
    void* const* table = *static_cast<void* const* const*>(object);
    hr = reinterpret_cast<Probe>(table[sim::kProbeSlot])(object, 11, -22, 33, 0x7FFFFFFF,
                                                         -0x7FFFFFFF - 1);
    reinterpret_cast<Release>(table[device::SlotOf(device::CertMethod::Release)])(object);
  }
  CoUninitialize();
  std::printf("0x%08lX\n", static_cast<unsigned long>(hr));
  return hr == S_OK ? 0 : 1;
}

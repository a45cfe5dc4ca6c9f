/*
 * Lets the program call the component through a hand-written function table. A call goes from an
 * ICertDevice pointer through lpVtbl to a function pointer, and the same object is passed as self.
 * The assertions tie each named entry to its slot, so a misplaced one stops the build instead of
 * calling a different method.
 */
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>

#include "device/cert_contract.h"

namespace device {

// The certificate device component's interface, laid out as its table of
// virtual functions. Only the methods Sorvi calls are named; the slots
// between them are placeholders so that each named one sits at its index.
struct ICertDevice;

struct ICertDeviceVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICertDevice* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICertDevice* self);
  ULONG(STDMETHODCALLTYPE* Release)(ICertDevice* self);
  // QueryInterface, AddRef and Release take slots 0 to 2, so this gap starts at slot 3. Adjacent
  // methods get no gap array, since standard C++ has no zero-length arrays.
  void* beforeReadOutput[GapBefore(CertMethod::ReadOutput)];
  HRESULT(STDMETHODCALLTYPE* ReadOutput)(ICertDevice* self, BSTR* text);
  void* beforeOpenDeviceEx[GapBefore(CertMethod::OpenDeviceEx)];
  HRESULT(STDMETHODCALLTYPE* OpenDeviceEx)(ICertDevice* self, LONG* status);
  void* beforeReadErrorText[GapBefore(CertMethod::ReadErrorText)];
  HRESULT(STDMETHODCALLTYPE* ReadErrorText)(ICertDevice* self, BSTR* text);
  void* beforeSetCertPassword[GapBefore(CertMethod::SetCertPassword)];
  HRESULT(STDMETHODCALLTYPE* SetCertPassword)(ICertDevice* self, BSTR password);
  void* beforeCloseDevice[GapBefore(CertMethod::CloseDevice)];
  HRESULT(STDMETHODCALLTYPE* CloseDevice)(ICertDevice* self);
  // QueryDeviceOpen follows CloseDevice directly.
  HRESULT(STDMETHODCALLTYPE* QueryDeviceOpen)(ICertDevice* self, LONG* value);
  void* beforeLoadCertificate[GapBefore(CertMethod::LoadCertificate)];
  HRESULT(STDMETHODCALLTYPE* LoadCertificate)(ICertDevice* self, LONG kind, LONG flags);
  void* beforeCreateHello[GapBefore(CertMethod::CreateHello)];
  HRESULT(STDMETHODCALLTYPE* CreateHello)(ICertDevice* self, LONG flags);
  void* beforeCreateAuth[GapBefore(CertMethod::CreateAuth)];
  HRESULT(STDMETHODCALLTYPE* CreateAuth)(ICertDevice* self, BSTR data);
  void* beforeReadCertField[GapBefore(CertMethod::ReadCertField)];
  HRESULT(STDMETHODCALLTYPE* ReadCertField)(ICertDevice* self, BSTR certificate, LONG field);
};

struct ICertDevice {
  // Must stay the first member: a COM interface pointer leads to an object that begins with its
  // table pointer.
  const ICertDeviceVtbl* lpVtbl;
};

// Offsets count bytes, slots count pointers: Release, in slot 2, sits at byte 8 in a 32-bit build
// and at 16 in a 64-bit one.
constexpr std::size_t kSlotSize = sizeof(void*);
#define SORVI_AT_SLOT(name) \
  static_assert(offsetof(ICertDeviceVtbl, name) == SlotOf(CertMethod::name) * kSlotSize, #name)
SORVI_AT_SLOT(QueryInterface);
SORVI_AT_SLOT(AddRef);
SORVI_AT_SLOT(Release);
SORVI_AT_SLOT(ReadOutput);
SORVI_AT_SLOT(OpenDeviceEx);
SORVI_AT_SLOT(ReadErrorText);
SORVI_AT_SLOT(SetCertPassword);
SORVI_AT_SLOT(CloseDevice);
SORVI_AT_SLOT(QueryDeviceOpen);
SORVI_AT_SLOT(LoadCertificate);
SORVI_AT_SLOT(CreateHello);
SORVI_AT_SLOT(CreateAuth);
SORVI_AT_SLOT(ReadCertField);
#undef SORVI_AT_SLOT
// Catches an entry added after ReadCertField, which the offset checks would miss.
static_assert(sizeof(ICertDeviceVtbl) == kCertSlotCount * kSlotSize);

}  // namespace device

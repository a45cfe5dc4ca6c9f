#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>

// The certificate device component's interface, laid out as its table of
// virtual functions. Only the methods Sorvi calls are named; every other slot
// is kept as a placeholder so that each named one sits at its fixed index.
struct ICertDevice;

struct ICertDeviceVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICertDevice* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(ICertDevice* self);
  ULONG(STDMETHODCALLTYPE* Release)(ICertDevice* self);
  void* slots3to488[486];
  HRESULT(STDMETHODCALLTYPE* ReadOutput)(ICertDevice* self, BSTR* text);
  void* slots490to492[3];
  HRESULT(STDMETHODCALLTYPE* OpenDeviceEx)(ICertDevice* self, LONG* status);
  void* slot494;
  HRESULT(STDMETHODCALLTYPE* ReadErrorText)(ICertDevice* self, BSTR* text);
  void* slot496;
  HRESULT(STDMETHODCALLTYPE* SetCertPassword)(ICertDevice* self, BSTR password);
  void* slot498;
  HRESULT(STDMETHODCALLTYPE* CloseDevice)(ICertDevice* self);
  HRESULT(STDMETHODCALLTYPE* QueryDeviceOpen)(ICertDevice* self, LONG* value);
  void* slots501to507[7];
  HRESULT(STDMETHODCALLTYPE* LoadCertificate)(ICertDevice* self, LONG kind, LONG flags);
  void* slots509to520[12];
  HRESULT(STDMETHODCALLTYPE* CreateHello)(ICertDevice* self, LONG flags);
  void* slot522;
  HRESULT(STDMETHODCALLTYPE* CreateAuth)(ICertDevice* self, BSTR data);
  void* slots524to538[15];
  HRESULT(STDMETHODCALLTYPE* ReadCertField)(ICertDevice* self, BSTR certificate, LONG field);
};

struct ICertDevice {
  const ICertDeviceVtbl* lpVtbl;
};

constexpr std::size_t kSlotSize = sizeof(void*);
static_assert(offsetof(ICertDeviceVtbl, QueryInterface) == 0 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, Release) == 2 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, ReadOutput) == 489 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, OpenDeviceEx) == 493 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, ReadErrorText) == 495 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, SetCertPassword) == 497 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, CloseDevice) == 499 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, QueryDeviceOpen) == 500 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, LoadCertificate) == 508 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, CreateHello) == 521 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, CreateAuth) == 523 * kSlotSize);
static_assert(offsetof(ICertDeviceVtbl, ReadCertField) == 539 * kSlotSize);
static_assert(sizeof(ICertDeviceVtbl) == 540 * kSlotSize);

// {3C474273-7F8B-4690-8C34-855C4528658D}
inline constexpr CLSID kCertDeviceClsid = {
    0x3C474273, 0x7F8B, 0x4690, {0x8C, 0x34, 0x85, 0x5C, 0x45, 0x28, 0x65, 0x8D}};
// {B28666A1-EB13-4CE8-9BCD-C83BE40A1BDF}
inline constexpr IID kCertDeviceIid = {
    0xB28666A1, 0xEB13, 0x4CE8, {0x9B, 0xCD, 0xC8, 0x3B, 0xE4, 0x0A, 0x1B, 0xDF}};

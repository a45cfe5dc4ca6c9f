/*
 * Holds one component reference or one BSTR and gives it up exactly once. Moves empty the source,
 * and Receive empties the holder before a call writes into it.
 */
#include "device/com_holders.h"

#include <oleauto.h>

#include <new>
#include <utility>

CertDevicePtr::CertDevicePtr(CertDevicePtr&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)) {}

CertDevicePtr& CertDevicePtr::operator=(CertDevicePtr&& other) noexcept {
  // Without this test, a self-move would release the reference it is meant to keep.
  if (this != &other) {
    Reset();
    device_ = std::exchange(other.device_, nullptr);
  }
  return *this;
}

void** CertDevicePtr::Receive() {
  Reset();
  return reinterpret_cast<void**>(&device_);
}

void CertDevicePtr::Reset() {
  // The member is cleared before Release runs, so a repeated Reset finds nothing to release.
  if (ICertDevice* held = std::exchange(device_, nullptr)) held->lpVtbl->Release(held);
}

Bstr::Bstr(std::wstring_view text)
    : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
  // Null here means a failed allocation, since empty text still yields a non-null BSTR.
  if (value_ == nullptr) throw std::bad_alloc();
}

Bstr::Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    Reset();
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

BSTR* Bstr::Receive() {
  Reset();
  return &value_;
}

std::wstring Bstr::Text() const {
  if (value_ == nullptr) return {};
  // The stored length is used, so embedded zeros survive.
  return std::wstring(value_, SysStringLen(value_));
}

void Bstr::Reset() {
  if (value_ != nullptr) SysFreeString(std::exchange(value_, nullptr));
}

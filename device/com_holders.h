#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <string_view>

#include "device/cert_device.h"

// One reference to the certificate device component; Reset drops it.
class CertDevicePtr {
 public:
  CertDevicePtr() = default;
  CertDevicePtr(const CertDevicePtr&) = delete;
  CertDevicePtr& operator=(const CertDevicePtr&) = delete;
  CertDevicePtr(CertDevicePtr&& other) noexcept;
  CertDevicePtr& operator=(CertDevicePtr&& other) noexcept;
  ~CertDevicePtr() { Reset(); }

  ICertDevice* Get() const { return device_; }
  explicit operator bool() const { return device_ != nullptr; }
  // For the creation call's out parameter; drops what was held first.
  void** Receive();
  void Reset();

 private:
  ICertDevice* device_ = nullptr;
};

// One BSTR owned by Sorvi, passed in or received; freed with SysFreeString.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view text);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept;
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { Reset(); }

  BSTR Get() const { return value_; }
  // For an out parameter; frees what was held first.
  BSTR* Receive();
  // The text; a null BSTR reads as empty.
  std::wstring Text() const;
  void Reset();

 private:
  BSTR value_ = nullptr;
};

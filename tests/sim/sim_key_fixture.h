#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "device/cert_device.h"
#include "device/com_holders.h"

// The simulated key called in-process through CoCreateInstance, as Sorvi
// calls it, with its journal read back line by line: the fixture of its
// scenario's tests and its behaviour's alike.
namespace simtest {

// A file in the temporary folder of its own for this process and the
// running test, ending in `suffix`.
std::wstring TempFile(const wchar_t* suffix);

class SimKey : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The key's scenario for the next creation is `json`.
  void UseScenario(const std::string& json);

  HRESULT Create();
  void CreateOrFail() { ASSERT_EQ(Create(), S_OK); }

  const device::ICertDeviceVtbl& Calls() const { return *device_.Get()->lpVtbl; }
  device::ICertDevice* Self() const { return device_.Get(); }

  std::optional<std::wstring> ReadOutput(HRESULT expected = S_OK);
  // Sets `password` (nullptr: a null BSTR), opens, and gives the status.
  LONG Open(const wchar_t* password);

  // The method lines; with `events`, the lifetime and module lines instead.
  std::vector<Json::Value> Journal(bool events = false) const;

  std::wstring journal_;
  std::wstring scenario_;
  device::CertDevicePtr device_;
};

}  // namespace simtest

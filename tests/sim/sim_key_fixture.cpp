#include "tests/sim/sim_key_fixture.h"

#include <objbase.h>

#include <cstdint>
#include <fstream>

#include "device/cert_contract.h"
#include "tests/support/json_text.h"
#include "win/unique_resource.h"

namespace simtest {

std::wstring TempFile(const wchar_t* suffix) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name = std::wstring(folder) + L"simkey-" + std::to_wstring(GetCurrentProcessId()) +
                      L"-" + std::to_wstring(reinterpret_cast<std::uintptr_t>(test)) + suffix;
  return name;
}

void SimKey::SetUp() {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  journal_ = TempFile(L".journal");
  DeleteFileW(journal_.c_str());
  SetEnvironmentVariableW(L"SORVI_SIMKEY_JOURNAL", journal_.c_str());
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", nullptr);
}

void SimKey::TearDown() {
  device_.Reset();
  CoUninitialize();
  DeleteFileW(journal_.c_str());
  if (!scenario_.empty()) DeleteFileW(scenario_.c_str());
}

void SimKey::UseScenario(const std::string& json) {
  scenario_ = TempFile(L".json");
  std::ofstream(scenario_.c_str(), std::ios::binary) << json;
  SetEnvironmentVariableW(L"SORVI_SIMKEY_SCENARIO", scenario_.c_str());
}

HRESULT SimKey::Create() {
  return CoCreateInstance(device::kCertDeviceClsid, nullptr, CLSCTX_ALL, device::kCertDeviceIid,
                          device_.ReceiveAsVoid());
}

std::optional<std::wstring> SimKey::ReadOutput(HRESULT expected) {
  win::UniqueBstr text;
  EXPECT_EQ(Calls().ReadOutput(Self(), text.Receive()), expected);
  if (text.Get() == nullptr) return std::nullopt;
  return win::BstrText(text);
}

LONG SimKey::Open(const wchar_t* password) {
  win::UniqueBstr text;
  if (password != nullptr) text = win::MakeBstr(password);
  EXPECT_EQ(Calls().SetCertPassword(Self(), text.Get()), S_OK);
  LONG status = 12345;
  EXPECT_EQ(Calls().OpenDeviceEx(Self(), &status), S_OK);
  return status;
}

std::vector<Json::Value> SimKey::Journal(bool events) const {
  std::vector<Json::Value> lines = harness::JsonLines(journal_);
  std::erase_if(lines,
                [events](const Json::Value& line) { return line.isMember("event") != events; });
  return lines;
}

}  // namespace simtest

#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The methods the simulated key implements, with their slots in the table.
enum class Method {
  ReadOutput,
  OpenDeviceEx,
  ReadErrorText,
  SetCertPassword,
  CloseDevice,
  QueryDeviceOpen,
  LoadCertificate,
  CreateHello,
  CreateAuth,
  ReadCertField,
};
inline constexpr std::size_t kMethodCount = 10;

struct MethodInfo {
  Method method;
  int slot;
  const char* name;
};

inline constexpr std::array<MethodInfo, kMethodCount> kMethods{{
    {Method::ReadOutput, 489, "ReadOutput"},
    {Method::OpenDeviceEx, 493, "OpenDeviceEx"},
    {Method::ReadErrorText, 495, "ReadErrorText"},
    {Method::SetCertPassword, 497, "SetCertPassword"},
    {Method::CloseDevice, 499, "CloseDevice"},
    {Method::QueryDeviceOpen, 500, "QueryDeviceOpen"},
    {Method::LoadCertificate, 508, "LoadCertificate"},
    {Method::CreateHello, 521, "CreateHello"},
    {Method::CreateAuth, 523, "CreateAuth"},
    {Method::ReadCertField, 539, "ReadCertField"},
}};

inline const MethodInfo& InfoOf(Method method) { return kMethods[static_cast<std::size_t>(method)]; }

// A text the key hands out; nullopt stands for a null BSTR.
using KeyText = std::optional<std::wstring>;

struct FailRule {
  Method method;
  int call;  // counted per method, from 1
  HRESULT hr;
};

// How the key behaves; the defaults are a key that opens without a password
// and with the demo password.
struct Scenario {
  HRESULT createHr = S_OK;
  LONG queryOpen = 0;
  std::wstring password = L"123456";
  bool openWithoutPassword = true;
  std::vector<LONG> openStatus;  // empty: the password rule decides
  std::vector<HRESULT> openHr{S_OK};
  LONG refusedStatus = 1;
  KeyText errorText = L"\u8bc1\u4e66\u5bc6\u7801\u9519\u8bef";
  KeyText certificate = L"SIMULATED-CERTIFICATE";
  std::map<LONG, KeyText> fields{
      {27, L"\u6a21\u62df\u7eb3\u7a0e\u4eba\u6709\u9650\u516c\u53f8"},
      {71, L"91110000SIM0000001"},
      {82, L"Simulated Tax Office,District 1,CN"},
  };
  KeyText hello = L"SIM-HELLO-TOKEN";
  std::wstring signaturePrefix = L"SIG-";
  std::vector<FailRule> fail;
  // Refuse calls that break what a real component relies on.
  bool strict = true;
  // A DLL the key tries to load by bare name when it is made; empty: none.
  std::wstring probeDll;
};

struct ScenarioLoad {
  Scenario scenario;
  HRESULT hr = S_OK;  // failing when the file named cannot be read or parsed
  std::string error;  // why, for the journal
};

// The scenario named by SORVI_SIMKEY_SCENARIO, or the default without it.
ScenarioLoad LoadScenario();
// The same from JSON text.
ScenarioLoad ParseScenario(const std::string& text);

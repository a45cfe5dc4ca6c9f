#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/cert_contract.h"
#include "sim/simulated_key.h"

namespace sim {

// A text the key hands out; nullopt stands for a null BSTR.
using KeyText = std::optional<std::wstring>;

struct FailRule {
  device::CertMethod method;
  int call;  // counted per method, from 1
  HRESULT hr;
};

// Why the key's last open failed, as a real key tells it through
// ReadErrorText: no key plugged in (a scripted status), the open itself
// failing (a failing HRESULT), or a refused password.
enum class OpenFailure { None, NoKey, OpenFailed, WrongPassword };

// How the key behaves; the defaults are a key that opens without a password
// and with the demo password.
struct Scenario {
  HRESULT createHr = S_OK;
  LONG queryOpen = 0;
  std::wstring password{kSimulatedKeyPassword};
  bool openWithoutPassword = true;
  std::vector<LONG> openStatus;  // empty: the password rule decides
  std::vector<HRESULT> openHr{S_OK};
  LONG refusedStatus = 1;
  // Set: what ReadErrorText gives, whatever failed; unset: the text of the
  // last failed open's cause.
  std::optional<KeyText> errorText;
  KeyText certificate = L"SIMULATED-CERTIFICATE";
  std::map<LONG, KeyText> fields{
      {device::kFieldTaxpayerName, L"\u6a21\u62df\u7eb3\u7a0e\u4eba\u6709\u9650\u516c\u53f8"},
      {device::kFieldTaxpayerNumber, L"91110000SIM0000001"},
      {device::kFieldTaxAuthority, L"Simulated Tax Office,District 1,CN"},
  };
  KeyText hello = L"SIM-HELLO-TOKEN";
  std::wstring signaturePrefix = L"SIG-";
  std::vector<FailRule> fail;
  // Refuse calls that break what a real component relies on.
  bool strict = true;
  // A DLL the key tries to load by bare name when it is made; empty: none.
  std::wstring probeDll;
  // A capture file the key replays in place of everything above; empty: none.
  std::wstring replay;
};

struct ScenarioLoad {
  Scenario scenario;
  HRESULT hr = S_OK;  // failing when the file named cannot be read or parsed
  std::string error;  // why, for the journal
};

// The scenario named by kScenarioVariable, or the default without it.
ScenarioLoad LoadScenario();
// The same from JSON text.
ScenarioLoad ParseScenario(const std::string& text);

}  // namespace sim

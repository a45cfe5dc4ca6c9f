#pragma once

#include <optional>
#include <string>

#include "device/com_holders.h"
#include "exchange/device_result.h"

namespace device {

// The run's component instance, created by the first password operation that
// needs it and released once by the entry point after the command.
struct DeviceSession {
  CertDevicePtr device;
};

// What every device operation hands back to its command branch. Each value
// is set once its step has read it, so after a failure the outcome holds
// what was read before.
struct CommandOutcome {
  std::optional<exchange::DeviceResult> taxpayer;  // nsrsh, nsrmc and swjg only
  std::optional<std::wstring> hello;               // hello's token
  std::optional<std::wstring> auth;                // auth's signature
  std::wstring message;
  bool success = false;
};

// Closes the key when the session holds a component; the instance stays held.
// A failing close raises the COM error.
void CloseHeldDevice(DeviceSession& session);

}  // namespace device

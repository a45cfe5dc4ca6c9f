#pragma once

#include <string>
#include <vector>

#include "device/com_holders.h"

// The run's component instance, created by the first password operation that
// needs it and released once by the entry point after the command.
struct DeviceSession {
  CertDevicePtr device;
};

// What every device operation hands back to its command branch.
struct CommandOutcome {
  std::vector<std::wstring> values;
  std::wstring message;
  bool success = false;
};

// Closes the key when the session holds a component; the instance stays held.
// A failing close raises the COM error.
void CloseHeldDevice(DeviceSession& session);

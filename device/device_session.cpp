#include "device/device_session.h"

#include "device/device_calls.h"

void CloseHeldDevice(DeviceSession& session) {
  if (session.device) CloseDevice(session.device.Get());
}

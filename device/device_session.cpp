/*
 * Closes the key only if a component was ever created.
 */
#include "device/device_session.h"

#include "device/device_calls.h"

namespace device {

void CloseHeldDevice(DeviceSession& session) {
  if (session.device) CloseDevice(session.device.Get());
}

}  // namespace device

#pragma once

#include "device/device_session.h"

namespace device {

// Is the driver component installed and a key present? Opens the key without
// a password on an instance of its own, released before it returns, and
// reads the taxpayer data; success exactly when the message is empty. Its
// steps fail by kCheckPolicy.
CommandOutcome CheckDevice();

}  // namespace device

#pragma once

#include "device/device_session.h"

// Is the driver component installed and a key present? Opens the key without
// a password on an instance of its own, released before it returns. The
// values are always taxpayer number, name and tax authority, empty where
// nothing was read; success exactly when the message is empty.
CommandOutcome CheckDevice();

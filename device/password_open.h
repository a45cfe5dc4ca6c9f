#pragma once

#include <string_view>

#include "device/device_session.h"

// Opens the key with `password`, creating the component into the session
// when it holds none; on refusal the component's own error text. The key
// stays open. A failure of the open-state test or of the close before the
// password is not caught here: it raises the COM error to the caller.
CommandOutcome OpenWithPassword(DeviceSession& session, std::wstring_view password);

// Opens the key with `password`, reads the taxpayer data (number, name,
// authority) and closes the key again; every failure becomes the message.
CommandOutcome ValidatePassword(DeviceSession& session, std::wstring_view password);

#pragma once

#include <string_view>

#include "device/device_session.h"

namespace device {

// Both open the key with `password` first and close it after the work; their
// steps fail by kHelloAuthPolicy. After a failure the values read before it
// stay and the key is left open.

// On success the hello token and the taxpayer data.
CommandOutcome CreateHelloToken(DeviceSession& session, std::wstring_view password);

// On success the key's signature over `data`, up to its first NUL character.
CommandOutcome CreateAuthSignature(DeviceSession& session, std::wstring_view password,
                                   std::wstring_view data);

}  // namespace device

#pragma once

#include <string_view>

#include "device/device_session.h"

// Both open the key with `password` first and close it after the work. A COM
// error raised on the way becomes its ComErrorText, the values read before it
// stay, and the key is left open. Any other failure propagates.

// On success the values are the hello token, taxpayer number, name and
// tax authority.
CommandOutcome CreateHelloToken(DeviceSession& session, std::wstring_view password);

// On success the one value is the key's signature over `data`, up to its
// first NUL character.
CommandOutcome CreateAuthSignature(DeviceSession& session, std::wstring_view password,
                                   std::wstring_view data);

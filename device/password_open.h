#pragma once

#include <string_view>

#include "device/device_session.h"
#include "device/failure_policy.h"

namespace device {

// Opens the key with `password`, creating the component into the session
// when it holds none; on refusal the key's own error text. The key stays
// open. The open-state test and the open fail by `policy`, the policy of
// the operation that opens.
CommandOutcome OpenWithPassword(DeviceSession& session, std::wstring_view password,
                                const FailurePolicy& policy);

// Opens the key with `password`, reads the taxpayer data and closes the key
// again, also after a failure, though not after a refusal. Its steps fail by
// kValidPolicy.
CommandOutcome ValidatePassword(DeviceSession& session, std::wstring_view password);

}  // namespace device

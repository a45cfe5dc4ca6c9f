#pragma once

#include "app/argument_table.h"
#include "device/device_session.h"
#include "exchange/device_result.h"

namespace device {

// The command branches: each logs its start, checks its arguments, runs one
// device operation and copies the outcome into the result.
using CommandBranch = void (*)(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                               DeviceSession& session);

void RunCheckBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                    DeviceSession& session);
void RunValidBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                    DeviceSession& session);
void RunHelloBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                    DeviceSession& session);
void RunAuthBranch(const app::ArgumentTable& arguments, exchange::DeviceResult& result,
                   DeviceSession& session);

}  // namespace device

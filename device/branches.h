#pragma once

#include "app/argument_table.h"
#include "device/device_session.h"
#include "exchange/device_result.h"

// The command branches: each logs its start, checks its arguments, runs one
// device operation and copies the outcome into the result.
using CommandBranch = void (*)(const ArgumentTable& arguments, DeviceResult& result,
                               DeviceSession& session);

void RunCheckBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session);
void RunValidBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session);
void RunHelloBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session);
void RunAuthBranch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session);

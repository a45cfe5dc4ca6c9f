#pragma once

#include <span>
#include <string_view>

#include "app/argument_table.h"
#include "device/branches.h"
#include "device/device_session.h"
#include "exchange/device_result.h"

namespace app {

// A command word and the branch it runs.
struct Command {
  std::wstring_view word;
  device::CommandBranch run;
};

// Runs the branch of `commands` that the arguments name, if any. Whatever
// escapes the branch, the parent must not read a success: `result` then
// holds protocol::kComponentCallFailed and no data.
void DispatchCommand(std::span<const Command> commands, const ArgumentTable& arguments,
                     exchange::DeviceResult& result, device::DeviceSession& session);

// One request from start to end: arguments, log, COM, the command's branch,
// the result document into the parent's block, then the process terminates
// itself with exit code 0. Never returns.
[[noreturn]] void RunRequestAndTerminate();

}  // namespace app

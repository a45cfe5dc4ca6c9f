#include "app/run.h"

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string_view>

#include "app/argument_table.h"
#include "device/branches.h"
#include "exchange/result_writer.h"
#include "log/debug_log.h"
#include "protocol/messages.h"
#include "win/command_line.h"

namespace app {

namespace {

constexpr Command kCommands[] = {
    {protocol::kCheckCommand, device::RunCheckBranch},
    {protocol::kValidCommand, device::RunValidBranch},
    {protocol::kHelloCommand, device::RunHelloBranch},
    {protocol::kAuthCommand, device::RunAuthBranch},
};

// A bound, so a stuck disk cannot keep the parent waiting for its answer;
// on a loaded machine the writer can take more than a second to get its
// last lines out.
constexpr std::chrono::milliseconds kLogDrainBound{5000};

}  // namespace

void DispatchCommand(std::span<const Command> commands, const ArgumentTable& arguments,
                     exchange::DeviceResult& result, device::DeviceSession& session) {
  try {
    for (const Command& command : commands) {
      if (IsCommand(arguments, command.word)) {
        command.run(arguments, result, session);
        return;
      }
    }
  } catch (...) {
    result = exchange::DeviceResult{};
    result.msg = protocol::kComponentCallFailed;
  }
}

void RunRequestAndTerminate() {
  // The process runs elevated: a DLL planted in the working folder must not
  // be found by a bare name.
  SetDllDirectoryW(L"");
  // Nothing below may keep the process from terminating with code 0, and the
  // clean-up steps run whatever a branch did.
  try {
    exchange::DeviceResult result;
    const ArgumentTable arguments = BuildArgumentTable(win::ReadProcessArguments());
    logkit::InitDebugLog();
    CoInitialize(nullptr);
    device::DeviceSession session;
    DispatchCommand(kCommands, arguments, result, session);
    session.device.Reset();
    CoUninitialize();
    try {
      exchange::ResultWriter(ReadArgument(arguments, protocol::kMemoryKey), result);
    } catch (...) {
    }
    if (logkit::DebugMarkerPresent()) logkit::DrainDebugLog(kLogDrainBound);
  } catch (...) {
  }
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) Sleep(INFINITE);
}

}  // namespace app

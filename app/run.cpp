#include "app/run.h"

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string_view>

#include "app/argument_table.h"
#include "app/command_line.h"
#include "device/branches.h"
#include "device/messages.h"
#include "exchange/result_writer.h"
#include "log/debug_log.h"

namespace {

struct Command {
  std::wstring_view word;
  CommandBranch run;
};

constexpr Command kCommands[] = {
    {kCheckCommand, RunCheckBranch},
    {kValidCommand, RunValidBranch},
    {kHelloCommand, RunHelloBranch},
    {kAuthCommand, RunAuthBranch},
};

// A bound, so a stuck disk cannot keep the parent waiting for its answer.
constexpr std::chrono::milliseconds kLogDrainBound{1000};

void Dispatch(const ArgumentTable& arguments, DeviceResult& result, DeviceSession& session) {
  for (const Command& command : kCommands) {
    if (IsCommand(arguments, command.word)) {
      command.run(arguments, result, session);
      return;
    }
  }
}

}  // namespace

void RunRequestAndTerminate() {
  // The process runs elevated: a DLL planted in the working folder must not
  // be found by a bare name.
  SetDllDirectoryW(L"");
  // Nothing below may keep the process from terminating with code 0, and the
  // clean-up steps run whatever a branch did.
  try {
    DeviceResult result;
    const ArgumentTable arguments = BuildArgumentTable(ReadProcessArguments());
    InitDebugLog();
    CoInitialize(nullptr);
    DeviceSession session;
    try {
      Dispatch(arguments, result, session);
    } catch (...) {
      // Whatever escaped a branch, the parent must not read a success.
      result = DeviceResult{};
      result.msg = kComponentCallFailed;
    }
    session.device.Reset();
    CoUninitialize();
    try {
      ResultWriter(ReadArgument(arguments, kMemoryKey), result);
    } catch (...) {
    }
    if (DebugMarkerPresent()) DrainDebugLog(kLogDrainBound);
  } catch (...) {
  }
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) Sleep(INFINITE);
}

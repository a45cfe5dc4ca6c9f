// sorvi-call replay: a capture file's request rerun against the simulated key
// replaying it, its calls compared with the recorded ones.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "capture/capture_facts.h"
#include "capture/capture_file.h"
#include "client/parent_request.h"
#include "machine/machine_facts.h"
#include "sim/simulated_key.h"
#include "tools/call_io.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/replay.h"
#include "tools/request_run.h"
#include "win/code_page.h"
#include "win/unique_resource.h"

namespace tools {
namespace {

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  const win::UniqueFile file(_wfopen(path.c_str(), L"wb"));
  return file && std::fwrite(bytes.data(), 1, bytes.size(), file.Get()) == bytes.size();
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  full.resize(length < needed ? length : 0);
  return full.empty() ? path : full;
}

}  // namespace

OptionRows ReplayOptionRows() {
  static const OptionRow* const rows[] = {&kSizeOption, &kExeOption};
  return rows;
}

Exit RunReplay(const Options& options) {
  const std::wstring file = FullPath(options.operand);
  const capture::CaptureRead read = capture::ReadCaptureFile(file);
  if (!read.capture) return Fail(Exit::Usage, file + L": " + win::FromUtf8(read.error));
  const capture::Capture& recorded = *read.capture;
  if (!capture::IsSorviProgram(recorded.header.program)) {
    return Fail(Exit::Usage, L"the capture is of " + recorded.header.program + L", not of " +
                                 std::wstring(capture::kSorviProgram) +
                                 L": only Sorvi's own calls replay");
  }
  const machine::PeFacts exe = machine::InspectPe(options.exe);
  if (!exe.exists) return Fail(Exit::CannotStart, L"no Sorvi.exe at " + options.exe);
  const std::optional<machine::RegistryView> view =
      exe.isPe ? machine::ViewFor(exe.machine) : std::nullopt;
  const int bits = view ? machine::Bits(*view) : 0;
  if (bits != recorded.header.bits) {
    return Fail(Exit::Usage, L"the capture was made by a " + std::to_wstring(recorded.header.bits) +
                                 L"-bit process and " + options.exe + L" is " +
                                 (bits == 0 ? std::wstring(L"no program of either bitness")
                                            : std::to_wstring(bits) + L"-bit") +
                                 L": replay it with the Sorvi.exe of its bitness (--exe)");
  }
  const tools::RebuiltRequest rebuilt =
      tools::RebuildRequest(recorded, options.memory, sim::kSimulatedKeyPassword);
  std::string input;
  if (rebuilt.authInput) {
    try {
      input = client::EncodeAuthInput(*rebuilt.authInput);
    } catch (const client::UnencodableInput& refused) {
      return Fail(Exit::Usage,
                  L"the recorded auth data cannot be placed: " + win::FromUtf8(refused.what()));
    }
  }

  const tools::TemporaryFile scenario(L"-replay.json");
  const tools::TemporaryFile journal(L"-replay-journal.jsonl");
  if (!WriteWholeFile(scenario.Path(), tools::ReplayScenario(file))) {
    return Fail(Exit::CannotStart, L"cannot write the scenario file " + scenario.Path());
  }
  // Sorvi.exe inherits them; the key reads them when Sorvi creates it.
  SetEnvironmentVariableW(sim::kScenarioVariable, scenario.Path().c_str());
  SetEnvironmentVariableW(sim::kJournalVariable, journal.Path().c_str());

  client::ParentBlock block;
  if (const std::optional<Exit> failed =
          MakeBlock(block, options.memory, options.size, client::BlockAccess::ReadWrite,
                    std::nullopt, input)) {
    return *failed;
  }

  client::Request request;
  request.exe = options.exe;
  request.arguments = rebuilt.arguments;
  request.block = &block;
  request.timeoutMs = options.timeoutMs;
  // The recorded data go as they were signed, none among them.
  request.allowEmptyAuthInput = true;
  client::Response response;
  try {
    response = client::Run(request);
  } catch (const client::RefusedRequest& refused) {
    return Refused(refused);
  }
  if (const std::optional<Exit> failed = FailedRun(response, options)) return *failed;
  WriteStdout(response.text);
  const tools::ReplayVerdict verdict =
      tools::CompareReplay(recorded, ReadFileBytes(journal.Path()).value_or(std::string()));
  if (!verdict.same)
    return Fail(Exit::ReplayDiffers, L"replay: " + win::FromUtf8(verdict.difference));
  // The block holds the message; which of the component's calls gave it is
  // in the file alone.
  if (const std::optional<std::string> failed = tools::FirstFailedCall(recorded)) {
    WriteReadable(STD_ERROR_HANDLE, L"sorvi-call: replay: the recorded component's " +
                                        win::FromUtf8(*failed) + L"\n");
  }
  return Exit::Done;
}

}  // namespace tools

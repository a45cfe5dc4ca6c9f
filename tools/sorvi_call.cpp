// sorvi-call: does what a parent application does for one Sorvi request and
// prints the block text, byte for byte, on standard output; and support's
// words, each a command of the table below.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "doctor/probe_child.h"
#include "tools/call_io.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "version.h"
#include "win/code_page.h"

namespace tools {
namespace {

constexpr CommandRow kCommands[] = {
    {Command::Doctor, L"doctor",
     L"tell why requests fail on this PC: one line per finding,\n"
     L"marked ok, warning or problem, then a verdict",
     RunDoctor, DoctorOptionRows, nullptr, RefuseDoctor},
    {Command::Messages, L"messages", L"print the table of Sorvi's own msg texts (markdown)",
     RunMessages, MessagesOptionRows},
    {Command::DoctorProbe, doctor::kProbeWord,
     L"doctor's own child process, not a word to call by hand", RunDoctorProbe,
     DoctorProbeOptionRows},
    {Command::CaptureOn, L"capture on",
     L"record what the key's component does, in the registry view\n"
     L"of --bitness (elevated, with sorvi-capture.dll beside)",
     RunCaptureOn, CaptureOnOptionRows},
    {Command::CaptureOff, L"capture off", L"end the capture: its TreatAs and registration go",
     RunCaptureOff, CaptureOptionRows},
    {Command::CaptureStatus, L"capture status",
     L"whether a capture is on, since when, where, how many files", RunCaptureStatus,
     CaptureOptionRows},
    {Command::Replay, L"replay",
     L"rerun a capture file's request against the simulated key\n"
     L"replaying it; print the block text and compare the calls",
     RunReplay, ReplayOptionRows, L"CAPTURE_FILE"},
};

constexpr bool EachHasItsRow() {
  for (auto c = static_cast<int>(Command::Request) + 1; c <= static_cast<int>(Command::Replay);
       ++c) {
    int rows = 0;
    for (const CommandRow& row : kCommands) rows += static_cast<int>(row.command) == c ? 1 : 0;
    if (rows != 1) return false;
  }
  return std::size(kCommands) == static_cast<std::size_t>(Command::Replay);
}
static_assert(EachHasItsRow(), "every command but the request has its row");

Exit Main(int argc, wchar_t** argv) {
  std::wstring error;
  const std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    WriteReadable(STD_ERROR_HANDLE, L"sorvi-call: " + error + L"\n" + UsageText());
    return Exit::Usage;
  }
  if (options->request.version) {
    std::fwprintf(stdout, L"sorvi-call %hs\n", SORVI_VERSION_TEXT);
    return Exit::Done;
  }
  if (options->help) {
    std::fwprintf(stdout, L"%ls", UsageText().c_str());
    return Exit::Done;
  }
  if (const CommandRow* command = FindCommand(options->word)) return command->run(*options);
  return RunRequest(*options);
}

}  // namespace

std::span<const CommandRow> CommandTable() { return kCommands; }

const CommandRow* FindCommand(std::wstring_view word) {
  for (const CommandRow& command : kCommands) {
    if (word == command.word) return &command;
  }
  return nullptr;
}

}  // namespace tools

// Every way out ends in one line on standard error and a documented code,
// also when memory runs out.
int wmain(int argc, wchar_t** argv) {
  using tools::Exit;
  using tools::Fail;
  Exit exit = Exit::Inner;
  try {
    exit = tools::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    exit = Fail(Exit::Inner, L"out of memory");
  } catch (const std::exception& e) {
    exit = Fail(Exit::Inner, L"inner fault: " + win::FromUtf8(e.what()));
  } catch (...) {
    exit = Fail(Exit::Inner, L"inner fault");
  }
  return static_cast<int>(exit);
}

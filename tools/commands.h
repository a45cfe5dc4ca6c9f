#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/exit_codes.h"
#include "tools/option_row.h"

// sorvi-call's commands: the command table (sorvi_call.cpp), and what each
// command runs and the options it takes, in a file of its own
// (command_WORD.cpp).
namespace tools {

struct Options;

// A request hands any command word of Sorvi's own (or none) to Sorvi.exe;
// the other commands are words sorvi-call handles itself.
enum class Command {
  Request,
  Doctor,
  Messages,
  DoctorProbe,
  CaptureOn,
  CaptureOff,
  CaptureStatus,
  Replay,
};

struct CommandRow {
  Command command;
  const wchar_t* word;  // "capture on": two words on the command line
  const wchar_t* help;  // a line break goes on in the next line
  Exit (*run)(const Options&);
  OptionRows (*options)();           // besides --help
  const wchar_t* operand = nullptr;  // the name of the word it takes after it; null for none
  // Why options that each go with the command do not go together; nullopt
  // when they do.
  std::optional<std::wstring> (*refuse)(const Options&) = nullptr;
};

// The command table, in the order --help lists it.
std::span<const CommandRow> CommandTable();
const CommandRow* FindCommand(std::wstring_view word);

// A request's options and what it refuses; the request has no row of the
// table.
OptionRows RequestOptionRows();
std::optional<std::wstring> RefuseRequest(const Options& options);

OptionRows DoctorOptionRows();
OptionRows DoctorProbeOptionRows();
OptionRows MessagesOptionRows();
OptionRows CaptureOnOptionRows();
OptionRows CaptureOptionRows();  // capture off and status
OptionRows ReplayOptionRows();
std::optional<std::wstring> RefuseDoctor(const Options& options);

Exit RunRequest(const Options& options);
Exit RunDoctor(const Options& options);
Exit RunDoctorProbe(const Options& options);
Exit RunMessages(const Options& options);
Exit RunCaptureOn(const Options& options);
Exit RunCaptureOff(const Options& options);
Exit RunCaptureStatus(const Options& options);
Exit RunReplay(const Options& options);

}  // namespace tools

#pragma once

#include <span>
#include <string_view>

#include "tools/exit_codes.h"

// sorvi-call's commands: the command table (sorvi_call.cpp), and what each
// command runs, in a file of its own (command_WORD.cpp).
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

using Commands = unsigned;
constexpr Commands Bit(Command command) { return 1u << static_cast<unsigned>(command); }
inline constexpr Commands kRequest = Bit(Command::Request);
inline constexpr Commands kDoctor = Bit(Command::Doctor);
inline constexpr Commands kDoctorProbe = Bit(Command::DoctorProbe);
inline constexpr Commands kCaptureOn = Bit(Command::CaptureOn);
inline constexpr Commands kCapture =
    kCaptureOn | Bit(Command::CaptureOff) | Bit(Command::CaptureStatus);
inline constexpr Commands kReplay = Bit(Command::Replay);
// The request and every command of the table.
inline constexpr Commands kAllCommands = Bit(Command::Replay) * 2 - 1;

struct CommandRow {
  Command command;
  const wchar_t* word;  // "capture on": two words on the command line
  const wchar_t* help;  // a line break goes on in the next line
  Exit (*run)(const Options&);
  const wchar_t* operand = nullptr;  // the name of the word it takes after it; null for none
};

// The command table, in the order --help lists it.
std::span<const CommandRow> CommandTable();
const CommandRow* FindCommand(std::wstring_view word);

Exit RunRequest(const Options& options);
Exit RunDoctor(const Options& options);
Exit RunDoctorProbe(const Options& options);
Exit RunMessages(const Options& options);
Exit RunCaptureOn(const Options& options);
Exit RunCaptureOff(const Options& options);
Exit RunCaptureStatus(const Options& options);
Exit RunReplay(const Options& options);

}  // namespace tools

// sorvi-call: does what a parent application does for one Sorvi request and
// prints the block text, byte for byte, on standard output.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "capture/capture_facts.h"
#include "capture/capture_file.h"
#include "capturectl/capture_control.h"
#include "client/message_table.h"
#include "client/result_view.h"
#include "client/sorvi_client.h"
#include "doctor/doctor.h"
#include "doctor/doctor_probes.h"
#include "doctor/doctor_report.h"
#include "doctor/probe_child.h"
#include "machine/machine_facts.h"
#include "sim/simulated_key.h"
#include "tools/replay.h"
#include "version.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

// Every way sorvi-call ends; --help lists them from kExitCodes.
enum class Exit {
  Done,
  DoctorProblem,
  Usage,
  CannotStart,
  TimedOut,
  SorviFailed,
  NoAnswer,
  Rejected,
  Inner,
  CaptureRefused,
  CaptureFailed,
  ReplayDiffers,
};

struct ExitCodeRow {
  Exit code;
  const wchar_t* help;
};

constexpr ExitCodeRow kExitCodes[] = {
    {Exit::Done, L"done (doctor: nothing blocks a request)"},
    {Exit::DoctorProblem, L"doctor: something blocks a request"},
    {Exit::Usage, L"usage error"},
    {Exit::CannotStart, L"the block could not be made or Sorvi.exe could not be started"},
    {Exit::TimedOut, L"Sorvi.exe gave no answer in time"},
    {Exit::SorviFailed, L"Sorvi.exe ended with an exit code other than 0"},
    {Exit::NoAnswer, L"the block holds no answer (none is read with --no-block)"},
    {Exit::Rejected, L"--parse: the block text is not exactly one well-formed result document"},
    {Exit::Inner, L"sorvi-call itself failed (out of memory or another inner fault)"},
    {Exit::CaptureRefused, L"capture: refused, nothing changed (the message says why)"},
    {Exit::CaptureFailed, L"capture: the system refused a change (the message says what stands)"},
    {Exit::ReplayDiffers,
     L"replay: Sorvi's calls differ from the recorded ones (the message names the first)"},
};

constexpr bool EachExitCodeOnceInOrder() {
  int expected = 0;
  for (const ExitCodeRow& row : kExitCodes) {
    if (static_cast<int>(row.code) != expected++) return false;
  }
  return expected == static_cast<int>(Exit::ReplayDiffers) + 1;
}
static_assert(EachExitCodeOnceInOrder(), "kExitCodes lists each code once, in order");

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
constexpr Commands kRequest = Bit(Command::Request);
constexpr Commands kDoctor = Bit(Command::Doctor);
constexpr Commands kDoctorProbe = Bit(Command::DoctorProbe);
constexpr Commands kCaptureOn = Bit(Command::CaptureOn);
constexpr Commands kCapture = kCaptureOn | Bit(Command::CaptureOff) | Bit(Command::CaptureStatus);
constexpr Commands kReplay = Bit(Command::Replay);

struct Options {
  Command command = Command::Request;
  std::wstring word;     // the command word as given
  std::wstring operand;  // the word after it, for a command that takes one
  std::optional<std::wstring> pwd;
  std::wstring memory;
  std::size_t size = client::kDefaultBlockSize;
  std::optional<std::string> input;
  std::optional<char> fill;
  bool readOnly = false;
  bool createBlock = true;
  bool memoryArgument = true;
  bool stats = false;
  bool parse = false;
  bool json = false;
  bool wholeBlock = false;
  bool help = false;
  bool version = false;
  bool anyWord = false;
  bool allowEmptyInput = false;
  std::vector<std::wstring> extra;
  std::wstring raw;
  std::wstring exe;
  unsigned long timeoutMs = client::kDefaultTimeoutMs;
  std::optional<machine::RegistryView> bitness;
  std::optional<std::wstring> folder;
  bool redactTexts = false;
};

Exit RunDoctor(const Options& options);
Exit RunMessages(const Options& options);
Exit RunDoctorProbe(const Options& options);
Exit RunRequest(const Options& options);
Exit RunCaptureOn(const Options& options);
Exit RunCaptureOff(const Options& options);
Exit RunCaptureStatus(const Options& options);
Exit RunReplay(const Options& options);

struct CommandRow {
  Command command;
  const wchar_t* word;  // "capture on": two words on the command line
  const wchar_t* help;  // a line break goes on in the next line
  Exit (*run)(const Options&);
  const wchar_t* operand = nullptr;  // the name of the word it takes after it; null for none
};

constexpr CommandRow kCommands[] = {
    {Command::Doctor, L"doctor",
     L"tell why requests fail on this PC: one line per finding,\n"
     L"marked ok, warning or problem, then a verdict",
     RunDoctor},
    {Command::Messages, L"messages", L"print the table of Sorvi's own msg texts (markdown)",
     RunMessages},
    {Command::DoctorProbe, doctor::kProbeWord.data(),
     L"doctor's own child process, not a word to call by hand", RunDoctorProbe},
    {Command::CaptureOn, L"capture on",
     L"record what the key's component does, in the registry view\n"
     L"of --bitness (elevated, with sorvi-capture.dll beside)",
     RunCaptureOn},
    {Command::CaptureOff, L"capture off", L"end the capture: its TreatAs and registration go",
     RunCaptureOff},
    {Command::CaptureStatus, L"capture status",
     L"whether a capture is on, since when, where, how many files", RunCaptureStatus},
    {Command::Replay, L"replay",
     L"rerun a capture file's request against the simulated key\n"
     L"replaying it; print the block text and compare the calls",
     RunReplay, L"CAPTURE_FILE"},
};

constexpr Commands AllCommands() {
  Commands all = kRequest;
  for (const CommandRow& row : kCommands) all |= Bit(row.command);
  return all;
}
constexpr Commands kAllCommands = AllCommands();

// What an option's value must be; the parser checks it before the option
// takes it.
enum class Kind {
  Flag,
  Text,
  FileBytes,
  Bytes,
  Milliseconds,
  AsciiChar,
  AuthInput,
  AuthInputFile,
  Bitness,
};

struct Value {
  std::wstring text;
  std::string bytes;  // FileBytes: the file's content; AuthInput(File): the encoded input
  std::uint64_t number = 0;
};

struct OptionRow {
  const wchar_t* name;
  Kind kind;
  const wchar_t* placeholder;  // the value's name in the usage; null for a flag
  Commands goesWith;
  const wchar_t* help;  // a line break goes on in the next line
  void (*take)(Options&, const Value&);
  std::uint64_t shownDefault = 0;  // said after the help when not 0
};

constexpr OptionRow kOptions[] = {
    {L"--pwd", Kind::Text, L"TEXT", kRequest | kDoctor, L"pass pwd=TEXT",
     [](Options& o, const Value& v) { o.pwd = v.text; }},
    {L"--memory", Kind::Text, L"NAME", kRequest | kDoctorProbe,
     L"block name (default: a fresh unique name)",
     [](Options& o, const Value& v) { o.memory = v.text; }},
    {L"--size", Kind::Bytes, L"BYTES", kRequest | kReplay, L"block size",
     [](Options& o, const Value& v) { o.size = static_cast<std::size_t>(v.number); },
     client::kDefaultBlockSize},
    {L"--input", Kind::AuthInput, L"TEXT", kRequest,
     L"auth input placed in the block, in the ANSI code page of\n"
     L"the user's locale (refused when that cannot hold it)",
     [](Options& o, const Value& v) { o.input = v.bytes; }},
    {L"--input-file", Kind::AuthInputFile, L"PATH", kRequest, L"the same, from a UTF-8 file",
     [](Options& o, const Value& v) { o.input = v.bytes; }},
    {L"--input-fill", Kind::AsciiChar, L"CHAR", kRequest,
     L"fill the whole block with this ASCII character",
     [](Options& o, const Value& v) { o.fill = static_cast<char>(v.number); }},
    {L"--allow-empty-input", Kind::Flag, nullptr, kRequest,
     L"send auth with an empty input all the same: Sorvi signs\n"
     L"zero bytes (refused without this option)",
     [](Options& o, const Value&) { o.allowEmptyInput = true; }},
    {L"--read-only", Kind::Flag, nullptr, kRequest,
     L"create the block without write access for Sorvi",
     [](Options& o, const Value&) { o.readOnly = true; }},
    {L"--no-block", Kind::Flag, nullptr, kRequest,
     L"create no block: nothing to read, so 0 when Sorvi.exe ends with 0",
     [](Options& o, const Value&) { o.createBlock = false; }},
    {L"--no-memory-arg", Kind::Flag, nullptr, kRequest, L"pass no memory argument",
     [](Options& o, const Value&) { o.memoryArgument = false; }},
    {L"--any-word", Kind::Flag, nullptr, kRequest,
     L"send a COMMAND that is none of check, valid, hello, auth\n"
     L"(or none at all) anyway: Sorvi answers it with \"suc\" alone",
     [](Options& o, const Value&) { o.anyWord = true; }},
    {L"--arg", Kind::Text, L"TEXT", kRequest, L"one more argument, quoted as needed",
     [](Options& o, const Value& v) { o.extra.push_back(v.text); }},
    {L"--raw", Kind::Text, L"TEXT", kRequest, L"text appended to the command line as it stands",
     [](Options& o, const Value& v) { o.raw = v.text; }},
    {L"--exe", Kind::Text, L"PATH", kRequest | kDoctor | kReplay,
     L"Sorvi.exe to start (default: beside sorvi-call)",
     [](Options& o, const Value& v) { o.exe = v.text; }},
    {L"--timeout", Kind::Milliseconds, L"MS", kRequest | kDoctor, L"how long to wait",
     [](Options& o, const Value& v) { o.timeoutMs = static_cast<unsigned long>(v.number); },
     client::kDefaultTimeoutMs},
    {L"--stats", Kind::Flag, nullptr, kRequest,
     L"print the run's time and peak memory on standard error",
     [](Options& o, const Value&) { o.stats = true; }},
    {L"--parse", Kind::Flag, nullptr, kRequest,
     L"print the document's fields one per line (key=value)\ninstead of the block text",
     [](Options& o, const Value&) { o.parse = true; }},
    {L"--json", Kind::Flag, nullptr, kDoctor, L"the findings as one JSON document",
     [](Options& o, const Value&) { o.json = true; }},
    {L"--whole-block", Kind::Flag, nullptr, kRequest,
     L"print the whole block, the zeros after the text included",
     [](Options& o, const Value&) { o.wholeBlock = true; }},
    {L"--version", Kind::Flag, nullptr, kRequest, L"print the version",
     [](Options& o, const Value&) { o.version = true; }},
    {L"--bitness", Kind::Bitness, L"32|64", kCapture,
     L"the registry view,\nthe component's bitness (default: sorvi-call's own)",
     [](Options& o, const Value& v) {
       o.bitness = v.number == 32 ? machine::RegistryView::Bits32 : machine::RegistryView::Bits64;
     }},
    {L"--folder", Kind::Text, L"DIR", kCaptureOn,
     L"where the capture files go\n(default: a folder under %ProgramData%)",
     [](Options& o, const Value& v) { o.folder = v.text; }},
    {L"--redact-texts", Kind::Flag, nullptr, kCaptureOn, L"mask the key's texts in the files",
     [](Options& o, const Value&) { o.redactTexts = true; }},
    {L"--help", Kind::Flag, nullptr, kAllCommands, L"this text",
     [](Options& o, const Value&) { o.help = true; }},
};

// The numbers an option of a numeric kind takes.
struct Range {
  std::uint64_t least;
  std::uint64_t most;
  const wchar_t* unit;
};

std::optional<Range> RangeOf(Kind kind) {
  switch (kind) {
    case Kind::Bytes: return Range{1, SIZE_MAX, L"bytes"};
    // INFINITE would wait for ever.
    case Kind::Milliseconds: return Range{0, INFINITE - 1, L"milliseconds"};
    default: return std::nullopt;
  }
}

// Decimal digits only: no sign, blank, base prefix or unit, and no wrap-around.
std::optional<std::uint64_t> WholeNumber(std::wstring_view text, const Range& range) {
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - L'0');
    if (number > (range.most - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (number < range.least) return std::nullopt;
  return number;
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  const win::UniqueFile file(_wfopen(path.c_str(), L"rb"));
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.Get())) > 0;) {
    bytes.append(chunk, n);
  }
  return bytes;
}

// The auth input as the block will hold it; text that the code page Sorvi
// reads it in cannot hold is refused here, before anything starts.
std::optional<Value> AuthInputValue(const OptionRow& option, std::wstring_view text, Value value,
                                    std::wstring& error) {
  try {
    value.bytes = client::EncodeAuthInput(text);
    return value;
  } catch (const client::UnencodableInput& refused) {
    error = L"option " + std::wstring(option.name) + L": " + win::FromUtf8(refused.what());
    return std::nullopt;
  }
}

// `text` as the value of `option`, or why the option does not take it.
std::optional<Value> ReadValue(const OptionRow& option, const std::wstring& text,
                               std::wstring& error) {
  Value value;
  value.text = text;
  std::wstring wanted;
  if (const std::optional<Range> range = RangeOf(option.kind)) {
    if (const std::optional<std::uint64_t> number = WholeNumber(text, *range)) {
      value.number = *number;
      return value;
    }
    wanted = L"a whole number of " + std::wstring(range->unit) + L" from " +
             std::to_wstring(range->least) + L" to " + std::to_wstring(range->most);
  } else if (option.kind == Kind::Bitness) {
    if (text == L"32" || text == L"64") {
      value.number = text == L"32" ? 32 : 64;
      return value;
    }
    wanted = L"32 or 64";
  } else if (option.kind == Kind::AsciiChar) {
    if (text.size() == 1 && text[0] != 0 && text[0] <= 0x7f) {
      value.number = text[0];
      return value;
    }
    wanted = L"one ASCII character";
  } else if (option.kind == Kind::FileBytes || option.kind == Kind::AuthInputFile) {
    std::optional<std::string> bytes = ReadFileBytes(text);
    if (!bytes) {
      wanted = L"a file it can read";
    } else if (option.kind == Kind::FileBytes) {
      value.bytes = std::move(*bytes);
      return value;
    } else {
      return AuthInputValue(option, win::FromUtf8(*bytes), std::move(value), error);
    }
  } else if (option.kind == Kind::AuthInput) {
    return AuthInputValue(option, text, std::move(value), error);
  } else {
    return value;
  }
  error = L"option " + std::wstring(option.name) + L" takes " + wanted + L", not \"" + text + L"\"";
  return std::nullopt;
}

const OptionRow* FindOption(std::wstring_view name) {
  for (const OptionRow& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

const CommandRow* FindCommand(std::wstring_view word) {
  for (const CommandRow& command : kCommands) {
    if (word == command.word) return &command;
  }
  return nullptr;
}

// "a", "a and b", "a, b and c".
std::wstring Listed(const std::vector<std::wstring>& words, const wchar_t* last) {
  std::wstring text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : L", ";
    text += words[i];
  }
  return text;
}

// "doctor", or "doctor and messages": the words of `commands` that sorvi-call
// handles itself.
std::wstring CommandWords(Commands commands) {
  std::vector<std::wstring> words;
  for (const CommandRow& command : kCommands) {
    if ((commands & Bit(command.command)) != 0) words.emplace_back(command.word);
  }
  return Listed(words, L" and ");
}

// The second words of the commands that `first` begins ("on, off or
// status" for "capture"); empty when no command of two words begins so.
std::wstring SecondWords(std::wstring_view first) {
  std::vector<std::wstring> words;
  for (const CommandRow& command : kCommands) {
    const std::wstring_view word = command.word;
    if (word.size() > first.size() && word.starts_with(first) && word[first.size()] == L' ') {
      words.emplace_back(word.substr(first.size() + 1));
    }
  }
  return Listed(words, L" or ");
}

std::optional<Options> ParseOptions(int argc, wchar_t** argv, std::wstring& error) {
  Options options;
  std::vector<const OptionRow*> given;
  for (int i = 1; i < argc; ++i) {
    const std::wstring word = argv[i];
    if (!word.starts_with(L"--")) {
      const CommandRow* taking = FindCommand(options.word);
      if (!options.word.empty() && taking != nullptr && taking->operand != nullptr &&
          options.operand.empty()) {
        options.operand = word;
        continue;
      }
      if (!options.word.empty()) {
        error = L"more than one command word: " + word;
        return std::nullopt;
      }
      options.word = word;
      // A command of two words takes the next argument as its second.
      if (const std::wstring seconds = SecondWords(word); !seconds.empty()) {
        options.word.append(L" ").append(i + 1 < argc ? argv[i + 1] : L"");
        if (FindCommand(options.word) == nullptr) {
          error = word;
          error.append(L" wants one of ").append(seconds).append(L" after it");
          return std::nullopt;
        }
        ++i;
      }
      continue;
    }
    const OptionRow* option = FindOption(word);
    if (option == nullptr) {
      error = L"unknown option " + word;
      return std::nullopt;
    }
    Value value;
    if (option->kind != Kind::Flag) {
      if (i + 1 >= argc) {
        error = L"option " + word + L" needs a value";
        return std::nullopt;
      }
      std::optional<Value> read = ReadValue(*option, argv[++i], error);
      if (!read) return std::nullopt;
      value = std::move(*read);
    }
    option->take(options, value);
    given.push_back(option);
  }
  if (const CommandRow* command = FindCommand(options.word)) options.command = command->command;
  for (const OptionRow* option : given) {
    if ((option->goesWith & Bit(options.command)) != 0) continue;
    const std::wstring name = option->name;
    error = options.command == Command::Request
                ? name + L" goes with " + CommandWords(option->goesWith) + L" only"
                : L"option " + name + L" does not go with " + options.word;
    return std::nullopt;
  }
  if (const CommandRow* command = FindCommand(options.word);
      command != nullptr && command->operand != nullptr && options.operand.empty() &&
      !options.help) {
    error = options.word + L" needs " + command->operand;
    return std::nullopt;
  }
  if (options.command == Command::Request && !options.anyWord && !options.help &&
      !options.version && !client::IsSorviCommand(options.word)) {
    error = options.word.empty()
                ? L"no COMMAND: Sorvi answers a request without one with \"suc\" alone; "
                  L"--any-word sends it anyway"
                : L"\"" + options.word +
                      L"\" is none of check, valid, hello, auth: Sorvi answers it with "
                      L"\"suc\" alone; --any-word sends it anyway";
    return std::nullopt;
  }
  if (options.exe.empty()) options.exe = client::ProgramDirectory() + L"Sorvi.exe";
  if (options.memory.empty()) options.memory = client::UniqueBlockName();
  return options;
}

// One entry of the usage: the term in a column of its own, then its help,
// whose further lines keep to the help's column.
std::wstring UsageEntry(const std::wstring& term, std::wstring_view help) {
  constexpr std::size_t kTermWidth = 20;
  std::wstring entry = L"  " + term;
  entry.append(term.size() < kTermWidth ? kTermWidth - term.size() : 2, L' ');
  for (std::size_t start = 0;;) {
    const std::size_t end = help.find(L'\n', start);
    entry += help.substr(start, end - start);
    entry += L'\n';
    if (end == std::wstring_view::npos) break;
    entry.append(2 + kTermWidth, L' ');
    start = end + 1;
  }
  return entry;
}

std::wstring Synopsis(const OptionRow& option) {
  std::wstring text = option.name;
  if (option.placeholder != nullptr) text += std::wstring(L" ") + option.placeholder;
  return text;
}

std::wstring UsageText() {
  std::wstring text = L"usage: sorvi-call [options] COMMAND\n";
  for (const CommandRow& command : kCommands) {
    text += std::wstring(L"       sorvi-call ") + command.word;
    if (command.operand != nullptr) text += std::wstring(L" ") + command.operand;
    for (const OptionRow& option : kOptions) {
      // An option for every command says nothing about this one.
      if ((option.goesWith & Bit(command.command)) == 0 || option.goesWith == kAllCommands) {
        continue;
      }
      text += L" [" + Synopsis(option) + L"]";
    }
    text += L'\n';
  }
  for (const CommandRow& command : kCommands) text += UsageEntry(command.word, command.help);
  for (const OptionRow& option : kOptions) {
    // An option that no request takes says which commands take it.
    std::wstring help;
    if ((option.goesWith & kRequest) == 0) help = CommandWords(option.goesWith) + L" only: ";
    help += option.help;
    if (option.shownDefault != 0)
      help += L" (default " + std::to_wstring(option.shownDefault) + L")";
    text += UsageEntry(Synopsis(option), help);
  }
  text +=
      L"  A command word of Sorvi's own that is also one of these words goes in\n"
      L"  with --arg, --any-word and no COMMAND.\n"
      L"  The simulated key (sorvi-simkey-SIMULATED.dll) takes the password " +
      std::wstring(sim::kSimulatedKeyPassword) +
      L"\n"
      L"  and opens without one too.\n"
      L"exit codes:\n";
  for (const ExitCodeRow& row : kExitCodes) {
    std::wstring code = std::to_wstring(static_cast<int>(row.code));
    code.resize(std::to_wstring(std::size(kExitCodes) - 1).size(), L' ');
    text += L"  " + code + L"  " + row.help + L"\n";
  }
  return text;
}

void WriteBytes(DWORD handle, const std::string& bytes) {
  DWORD written = 0;
  if (!bytes.empty()) {
    WriteFile(GetStdHandle(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  }
}

void WriteStdout(const std::string& bytes) { WriteBytes(STD_OUTPUT_HANDLE, bytes); }

// Text for a person: a console gets it as wide text, so that its code page
// does not garble it; a file or pipe gets UTF-8.
void WriteReadable(DWORD handle, const std::wstring& text) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(handle), &mode)) return WriteBytes(handle, win::ToUtf8(text));
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(handle), text.data(), static_cast<DWORD>(text.size()), &written,
                nullptr);
}
void WriteReadable(const std::string& utf8) {
  WriteReadable(STD_OUTPUT_HANDLE, win::FromUtf8(utf8));
}

Exit Fail(Exit code, const std::wstring& message) {
  WriteReadable(STD_ERROR_HANDLE, L"sorvi-call: " + message + L"\n");
  return code;
}

// The failure of a run that did not end with Sorvi's exit code 0, said on
// standard error; nothing for one that did.
std::optional<Exit> FailedRun(const client::Response& response, const Options& options) {
  switch (response.outcome) {
    case client::Outcome::StartFailed:
      if (response.error == client::kElevationCancelled) {
        return Fail(Exit::CannotStart, L"the elevation of " + options.exe +
                                           L" was declined at the prompt (error " +
                                           std::to_wstring(response.error) + L")");
      }
      return Fail(Exit::CannotStart, L"cannot start " + options.exe + L" (error " +
                                         std::to_wstring(response.error) + L")");
    case client::Outcome::TimedOut:
      return Fail(Exit::TimedOut,
                  L"no answer within " + std::to_wstring(options.timeoutMs) + L" ms");
    case client::Outcome::Finished: break;
  }
  if (response.exitCode != 0) {
    return Fail(Exit::SorviFailed,
                L"Sorvi ended with exit code " + std::to_wstring(response.exitCode));
  }
  return std::nullopt;
}

Exit RunDoctor(const Options& options) {
  doctor::DoctorOptions asked;
  asked.exe = options.exe;
  asked.pwd = options.pwd;
  asked.timeoutMs = options.timeoutMs;
  asked.prober = win::ModulePath();
  const doctor::Report report = doctor::Diagnose(asked, doctor::SystemDoctor());
  WriteReadable(options.json ? doctor::FormatReportJson(report) : doctor::FormatReportText(report));
  return report.exitCode == 0 ? Exit::Done : Exit::DoctorProblem;
}

// Doctor's own child, not a word for people: see ProbeCreationHere.
Exit RunDoctorProbe(const Options& options) {
  return doctor::ProbeCreationHere(options.memory) == 0 ? Exit::Done : Exit::CannotStart;
}

Exit RunMessages(const Options&) {
  WriteReadable(client::MessageTableMarkdown());
  return Exit::Done;
}

machine::RegistryView CaptureView(const Options& options) {
  return options.bitness.value_or(machine::kOwnView);
}

Exit CaptureExit(const capturectl::CaptureResult& result) {
  std::wstring text = win::FromUtf8(result.text);
  switch (result.outcome) {
    case capturectl::CaptureOutcome::Done:
      WriteReadable(STD_OUTPUT_HANDLE, text);
      return Exit::Done;
    case capturectl::CaptureOutcome::Refused:
    case capturectl::CaptureOutcome::Failed:
      if (!text.empty() && text.back() == L'\n') text.pop_back();
      return Fail(result.outcome == capturectl::CaptureOutcome::Refused ? Exit::CaptureRefused
                                                                        : Exit::CaptureFailed,
                  text);
  }
  return Exit::Inner;
}

Exit RunCaptureOn(const Options& options) {
  const std::optional<std::wstring> folder = capturectl::CaptureFolder(options.folder);
  if (!folder) {
    return Fail(Exit::Usage,
                options.folder ? L"option --folder takes a folder, not \"" + *options.folder + L"\""
                               : L"the program data folder cannot be found: name a "
                                 L"folder with --folder");
  }
  capturectl::CaptureRequest request;
  request.view = CaptureView(options);
  request.folder = *folder;
  request.redactTexts = options.redactTexts;
  request.server = capturectl::CaptureServerBeside();
  return CaptureExit(capturectl::CaptureOn(request, capturectl::SystemCapture()));
}

Exit RunCaptureOff(const Options& options) {
  return CaptureExit(capturectl::CaptureOff(CaptureView(options), capturectl::SystemCapture()));
}

Exit RunCaptureStatus(const Options& options) {
  return CaptureExit(capturectl::CaptureStatus(CaptureView(options), capturectl::SystemCapture()));
}

// ---- replay ----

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
  SetEnvironmentVariableW(sim::kScenarioVariable.data(), scenario.Path().c_str());
  SetEnvironmentVariableW(sim::kJournalVariable.data(), journal.Path().c_str());

  client::ParentBlock block;
  try {
    block =
        client::ParentBlock::Create(options.memory, options.size, client::BlockAccess::ReadWrite);
  } catch (const std::system_error& e) {
    return Fail(Exit::CannotStart, L"cannot create the block: " + win::FromUtf8(e.what()));
  }
  if (input.size() > block.Bytes().size()) return Fail(Exit::Usage, L"input larger than the block");
  std::copy(input.begin(), input.end(), block.Bytes().begin());

  client::Request request;
  request.exe = options.exe;
  request.arguments = rebuilt.arguments;
  request.block = &block;
  request.timeoutMs = options.timeoutMs;
  // The recorded data go as they were signed, none among them.
  request.allowEmptyAuthInput = true;
  const client::Response response = client::Run(request);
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

Exit Main(int argc, wchar_t** argv) {
  std::wstring error;
  const std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    WriteReadable(STD_ERROR_HANDLE, L"sorvi-call: " + error + L"\n" + UsageText());
    return Exit::Usage;
  }
  if (options->version) {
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

Exit RunRequest(const Options& options) {
  client::ParentBlock block;
  if (options.createBlock) {
    try {
      block = client::ParentBlock::Create(options.memory, options.size,
                                          options.readOnly ? client::BlockAccess::ReadOnlyForChild
                                                           : client::BlockAccess::ReadWrite);
    } catch (const std::system_error& e) {
      return Fail(Exit::CannotStart, L"cannot create the block: " + win::FromUtf8(e.what()));
    }
    if (options.fill) std::fill(block.Bytes().begin(), block.Bytes().end(), *options.fill);
    if (options.input) {
      const auto bytes = block.Bytes();
      if (options.input->size() > bytes.size()) {
        return Fail(Exit::Usage, L"input larger than the block");
      }
      std::copy(options.input->begin(), options.input->end(), bytes.begin());
    }
  }

  client::Request request;
  request.exe = options.exe;
  request.arguments = client::RequestArguments(
      options.word, options.pwd,
      options.memoryArgument ? std::optional<std::wstring>(options.memory) : std::nullopt);
  if (options.word.empty()) request.arguments.erase(request.arguments.begin());
  request.arguments.insert(request.arguments.end(), options.extra.begin(), options.extra.end());
  request.rawTail = options.raw;
  request.block = options.createBlock ? &block : nullptr;
  request.timeoutMs = options.timeoutMs;
  request.sampleMemory = options.stats;
  request.allowEmptyAuthInput = options.allowEmptyInput;

  const ULONGLONG started = GetTickCount64();
  client::Response response;
  try {
    response = client::Run(request);
  } catch (const client::EmptyAuthInput& refused) {
    return Fail(Exit::Usage, win::FromUtf8(refused.what()) +
                                 L"; give --input or --input-file, or --allow-empty-input");
  }
  if (options.stats) {
    std::fwprintf(stderr, L"elapsed_ms=%llu peak_working_set=%zu peak_commit=%zu\n",
                  GetTickCount64() - started, response.peakWorkingSet, response.peakCommit);
  }
  if (const std::optional<Exit> failed = FailedRun(response, options)) return *failed;
  if (options.createBlock && response.text.empty()) {
    return Fail(Exit::NoAnswer, L"the block holds no document");
  }
  // An untouched block still holds the input; that is no answer.
  if (response.unchanged) return Fail(Exit::NoAnswer, L"Sorvi left the block unchanged");
  if (options.parse) {
    const client::ParsedResult parsed = client::ParseAnswer(options.word, response.text);
    if (!parsed.view) {
      return Fail(Exit::Rejected, L"the block holds no well-formed result document: " +
                                      win::FromUtf8(parsed.error));
    }
    WriteStdout(client::FormatFields(*parsed.view));
    return Exit::Done;
  }
  if (options.wholeBlock && options.createBlock) {
    const auto bytes = block.Bytes();
    WriteStdout(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return Exit::Done;
  }
  WriteStdout(response.text);
  return Exit::Done;
}

}  // namespace

// Every way out ends in one line on standard error and a documented code,
// also when memory runs out.
int wmain(int argc, wchar_t** argv) {
  Exit exit = Exit::Inner;
  try {
    exit = Main(argc, argv);
  } catch (const std::bad_alloc&) {
    exit = Fail(Exit::Inner, L"out of memory");
  } catch (const std::exception& e) {
    exit = Fail(Exit::Inner, L"inner fault: " + win::FromUtf8(e.what()));
  } catch (...) {
    exit = Fail(Exit::Inner, L"inner fault");
  }
  return static_cast<int>(exit);
}

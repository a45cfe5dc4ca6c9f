#include "tools/options.h"

#include <windows.h>

#include <cstdint>
#include <iterator>
#include <string_view>

#include "app/argument_table.h"
#include "sim/simulated_key.h"
#include "tools/call_io.h"
#include "tools/exit_codes.h"
#include "win/code_page.h"
#include "win/module_path.h"

namespace tools {
namespace {

// What an option's value must be; the parser checks it before the option
// takes it.
enum class Kind {
  Flag,
  Text,
  Bytes,
  Milliseconds,
  AsciiChar,
  AuthInput,
  AuthInputFile,
  Bitness,
};

struct Value {
  std::wstring text;
  std::string bytes;  // AuthInput(File): the encoded input
  std::uint64_t number = 0;
};

// "a", "a and b", "a, b and c".
std::wstring Listed(const std::vector<std::wstring>& words, const wchar_t* last) {
  std::wstring text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : L", ";
    text += words[i];
  }
  return text;
}

// "check, valid, hello, auth": the command words of Sorvi's own.
std::wstring SorviWords() {
  return Listed(
      std::vector<std::wstring>(std::begin(app::kCommandWords), std::end(app::kCommandWords)),
      L", ");
}

struct OptionRow {
  const wchar_t* name;
  Kind kind;
  const wchar_t* placeholder;  // the value's name in the usage; null for a flag
  Commands goesWith;
  std::wstring help;  // a line break goes on in the next line
  void (*take)(Options&, const Value&);
  std::uint64_t shownDefault = 0;  // said after the help when not 0
};

const OptionRow kOptions[] = {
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
     L"send a COMMAND that is none of " + SorviWords() +
         L"\n(or none at all) anyway: Sorvi answers it with \"suc\" alone",
     [](Options& o, const Value&) { o.anyWord = true; }},
    {L"--arg", Kind::Text, L"TEXT", kRequest, L"one more argument, quoted as needed",
     [](Options& o, const Value& v) { o.extra.push_back(v.text); }},
    {L"--raw", Kind::Text, L"TEXT", kRequest, L"text appended to the command line as it stands",
     [](Options& o, const Value& v) { o.raw = v.text; }},
    {L"--exe", Kind::Text, L"PATH", kRequest | kDoctor | kReplay,
     L"Sorvi.exe to start (default: beside sorvi-call, else in ..\\redist)",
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
    {L"--sign-probe", Kind::Flag, nullptr, kDoctor,
     L"with --pwd, also make hello and an auth of a fixed probe\n"
     L"text, which the key signs (without it doctor signs nothing)",
     [](Options& o, const Value&) { o.signProbe = true; }},
    {L"--bundle", Kind::Text, L"FILE", kDoctor,
     L"also write one zip for a support ticket:\n"
     L"the report, the binaries' versions and signatures,\n"
     L"the newest logs, the capture's files and state;\n"
     L"no password, no auth input (never over a FILE that stands)",
     [](Options& o, const Value& v) { o.bundle = v.text; }},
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
    {L"--redact-texts", Kind::Flag, nullptr, kCaptureOn | kDoctor,
     L"mask the key's texts in the capture files\n(doctor: in those of --bundle)",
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
  } else if (option.kind == Kind::AuthInputFile) {
    const std::optional<std::string> bytes = ReadFileBytes(text);
    if (bytes) return AuthInputValue(option, win::FromUtf8(*bytes), std::move(value), error);
    wanted = L"a file it can read";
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

// "doctor", or "doctor and messages": the words of `commands` that sorvi-call
// handles itself.
std::wstring CommandWords(Commands commands) {
  std::vector<std::wstring> words;
  for (const CommandRow& command : CommandTable()) {
    if ((commands & Bit(command.command)) != 0) words.emplace_back(command.word);
  }
  return Listed(words, L" and ");
}

// The second words of the commands that `first` begins ("on, off or
// status" for "capture"); empty when no command of two words begins so.
std::wstring SecondWords(std::wstring_view first) {
  std::vector<std::wstring> words;
  for (const CommandRow& command : CommandTable()) {
    const std::wstring_view word = command.word;
    if (word.size() > first.size() && word.starts_with(first) && word[first.size()] == L' ') {
      words.emplace_back(word.substr(first.size() + 1));
    }
  }
  return Listed(words, L" or ");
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

// Beside sorvi-call, where support staff put it at a PC. In a release
// archive as unpacked, sorvi-call stands in tools\ and Sorvi.exe in the
// redist\ beside it.
std::wstring DefaultExe() {
  const std::wstring folder = win::ProgramDirectory();
  const std::wstring beside = folder + L"Sorvi.exe";
  const std::wstring unpacked = folder + L"..\\redist\\Sorvi.exe";
  const auto exists = [](const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  return !exists(beside) && exists(unpacked) ? unpacked : beside;
}

}  // namespace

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
  if (options.signProbe && !options.pwd && !options.help) {
    error = L"--sign-probe needs --pwd: hello and auth open the key with the password";
    return std::nullopt;
  }
  if (options.command == Command::Request && !options.anyWord && !options.help &&
      !options.version && !client::IsSorviCommand(options.word)) {
    error = options.word.empty()
                ? L"no COMMAND: Sorvi answers a request without one with \"suc\" alone; "
                  L"--any-word sends it anyway"
                : L"\"" + options.word + L"\" is none of " + SorviWords() +
                      L": Sorvi answers it with \"suc\" alone; --any-word sends it anyway";
    return std::nullopt;
  }
  if (options.command == Command::Doctor && options.redactTexts && !options.bundle) {
    error = L"option --redact-texts goes with doctor only beside --bundle";
    return std::nullopt;
  }
  if (options.exe.empty()) options.exe = DefaultExe();
  if (options.memory.empty()) options.memory = client::UniqueBlockName();
  return options;
}

std::wstring UsageText() {
  std::wstring text = L"usage: sorvi-call [options] COMMAND\n";
  for (const CommandRow& command : CommandTable()) {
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
  for (const CommandRow& command : CommandTable()) text += UsageEntry(command.word, command.help);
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

}  // namespace tools

#include "tools/options.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "protocol/program.h"
#include "sim/simulated_key.h"
#include "tools/call_io.h"
#include "tools/exit_codes.h"
#include "win/code_page.h"
#include "win/module_path.h"

namespace tools {

const OptionRow kPwdOption{L"--pwd", Kind::Text, L"TEXT", L"pass pwd=TEXT",
                           [](Options& o, const Value& v) { o.pwd = v.text; }};
const OptionRow kMemoryOption{L"--memory", Kind::Text, L"NAME",
                              L"block name (default: a fresh unique name)",
                              [](Options& o, const Value& v) { o.memory = v.text; }};
const OptionRow kSizeOption{
    L"--size",
    Kind::Bytes,
    L"BYTES",
    L"block size",
    [](Options& o, const Value& v) { o.size = static_cast<std::size_t>(v.number); },
    client::kDefaultBlockSize};
const OptionRow kExeOption{L"--exe", Kind::Text, L"PATH",
                           L"Sorvi.exe to start (default: beside sorvi-call, else in ..\\redist)",
                           [](Options& o, const Value& v) { o.exe = v.text; }};
const OptionRow kTimeoutOption{
    L"--timeout",
    Kind::Milliseconds,
    L"MS",
    L"how long to wait",
    [](Options& o, const Value& v) { o.timeoutMs = static_cast<unsigned long>(v.number); },
    client::kDefaultTimeoutMs};
const OptionRow kRedactTextsOption{
    L"--redact-texts", Kind::Flag, nullptr,
    L"mask the key's texts in the capture files\n(doctor: in those of --bundle)",
    [](Options& o, const Value&) { o.redactTexts = true; }};

std::wstring Listed(const std::vector<std::wstring>& words, const wchar_t* last) {
  std::wstring text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : L", ";
    text += words[i];
  }
  return text;
}

namespace {

const OptionRow kHelpOption{L"--help", Kind::Flag, nullptr, L"this text",
                            [](Options& o, const Value&) { o.help = true; }};

// The rows every command takes.
const OptionRow* const kEveryCommandsRows[] = {&kHelpOption};

// Every row once, in the order the usage lists them; the parser knows an
// option by this list, then holds it to the rows of the command given.
const OptionRow* const kListed[] = {
    &kPwdOption,
    &kMemoryOption,
    &kSizeOption,
    &kInputOption,
    &kInputFileOption,
    &kInputFillOption,
    &kAllowEmptyInputOption,
    &kReadOnlyOption,
    &kNoBlockOption,
    &kNoMemoryArgOption,
    &kAnyWordOption,
    &kArgOption,
    &kRawOption,
    &kExeOption,
    &kTimeoutOption,
    &kStatsOption,
    &kParseOption,
    &kJsonOption,
    &kSignProbeOption,
    &kBundleOption,
    &kWholeBlockOption,
    &kVersionOption,
    &kBitnessOption,
    &kFolderOption,
    &kRedactTextsOption,
    &kHelpOption,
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
  for (const OptionRow* option : kListed) {
    if (name == option->name) return option;
  }
  return nullptr;
}

bool Takes(OptionRows rows, const OptionRow* option) {
  return std::find(rows.begin(), rows.end(), option) != rows.end();
}

// The rows of a command: the request's, or those of its row of the table.
OptionRows RowsOf(const CommandRow* command) {
  return command != nullptr ? command->options() : RequestOptionRows();
}

// "doctor", or "capture on and doctor": the words of the commands that
// sorvi-call handles itself and that take `option`.
std::wstring TakersWords(const OptionRow* option) {
  std::vector<std::wstring> words;
  for (const CommandRow& command : CommandTable()) {
    if (Takes(command.options(), option)) words.emplace_back(command.word);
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
  const std::wstring beside = folder + std::wstring(protocol::kProgramFileName);
  const std::wstring unpacked = folder + L"..\\redist\\" + std::wstring(protocol::kProgramFileName);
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
  const CommandRow* command = FindCommand(options.word);
  if (command != nullptr) options.command = command->command;
  for (const OptionRow* option : given) {
    if (Takes(RowsOf(command), option) || Takes(kEveryCommandsRows, option)) continue;
    const std::wstring name = option->name;
    error = options.command == Command::Request
                ? name + L" goes with " + TakersWords(option) + L" only"
                : L"option " + name + L" does not go with " + options.word;
    return std::nullopt;
  }
  if (command != nullptr && command->operand != nullptr && options.operand.empty() &&
      !options.help) {
    error = options.word + L" needs " + command->operand;
    return std::nullopt;
  }
  const auto refuse = command != nullptr ? command->refuse : RefuseRequest;
  if (refuse != nullptr) {
    if (std::optional<std::wstring> refused = refuse(options)) {
      error = std::move(*refused);
      return std::nullopt;
    }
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
    // --help, which every command takes, says nothing about this one.
    for (const OptionRow* option : kListed) {
      if (Takes(command.options(), option)) text += L" [" + Synopsis(*option) + L"]";
    }
    text += L'\n';
  }
  for (const CommandRow& command : CommandTable()) text += UsageEntry(command.word, command.help);
  for (const OptionRow* option : kListed) {
    // An option that no request takes says which commands take it.
    std::wstring help;
    if (!Takes(RequestOptionRows(), option) && !Takes(kEveryCommandsRows, option)) {
      help = TakersWords(option) + L" only: ";
    }
    help += option->help;
    if (option->shownDefault != 0)
      help += L" (default " + std::to_wstring(option->shownDefault) + L")";
    text += UsageEntry(Synopsis(*option), help);
  }
  text +=
      L"  A command word of Sorvi's own that is also one of these words goes in\n"
      L"  with --arg, --any-word and no COMMAND.\n"
      L"  The simulated key (" +
      std::wstring(sim::kShippedFileName) + L") takes the password " +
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

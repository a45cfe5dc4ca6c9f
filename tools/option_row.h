#pragma once

#include <cstdint>
#include <span>
#include <string>

// One option of sorvi-call: its name, what its value must be, its help and
// where the value goes. Each command keeps the rows it takes beside its
// command_WORD.cpp; the parser and the usage (options.cpp) read them.
namespace tools {

struct Options;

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

struct OptionRow {
  const wchar_t* name;
  Kind kind;
  const wchar_t* placeholder;  // the value's name in the usage; null for a flag
  std::wstring help;           // a line break goes on in the next line
  void (*take)(Options&, const Value&);
  std::uint64_t shownDefault = 0;  // said after the help when not 0
};

// The options a command takes.
using OptionRows = std::span<const OptionRow* const>;

}  // namespace tools

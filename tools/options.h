#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client/parent_request.h"
#include "machine/machine_facts.h"
#include "tools/commands.h"

// sorvi-call's options: what the command line asks, read through the
// option table, and the usage made from that table and the command table.
namespace tools {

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
  bool signProbe = false;
  std::optional<std::wstring> bundle;  // doctor: the zip to write
};

// The options of the command line, or nullopt with `error` saying why not.
std::optional<Options> ParseOptions(int argc, wchar_t** argv, std::wstring& error);
std::wstring UsageText();

}  // namespace tools

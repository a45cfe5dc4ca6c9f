#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client/parent_request.h"
#include "tools/command_capture.h"
#include "tools/command_doctor.h"
#include "tools/command_request.h"
#include "tools/commands.h"
#include "tools/option_row.h"

// sorvi-call's options: what the command line asks, read through the rows
// of the command it names, and the usage made from those rows and the
// command table.
namespace tools {

struct Options {
  Command command = Command::Request;
  std::wstring word;     // the command word as given
  std::wstring operand;  // the word after it, for a command that takes one
  bool help = false;
  // Those of more than one command: starting Sorvi.exe, and the key's texts
  // masked in what a capture writes.
  std::optional<std::wstring> pwd;
  std::wstring memory;
  std::size_t size = client::kDefaultBlockSize;
  std::wstring exe;
  unsigned long timeoutMs = client::kDefaultTimeoutMs;
  bool redactTexts = false;
  // Each command's own, beside its command_WORD.cpp.
  RequestOptions request;
  DoctorOptions doctor;
  CaptureOptions capture;
};

// The rows more than one command takes, and --help, which every command
// takes.
extern const OptionRow kPwdOption;
extern const OptionRow kMemoryOption;
extern const OptionRow kSizeOption;
extern const OptionRow kExeOption;
extern const OptionRow kTimeoutOption;
extern const OptionRow kRedactTextsOption;

// The options of the command line, or nullopt with `error` saying why not.
std::optional<Options> ParseOptions(int argc, wchar_t** argv, std::wstring& error);
std::wstring UsageText();

// "a", "a and b", "a, b and c" (`last` " and "), or "a, b, c" (", ").
std::wstring Listed(const std::vector<std::wstring>& words, const wchar_t* last);

}  // namespace tools

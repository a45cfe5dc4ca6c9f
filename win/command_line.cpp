#include "win/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "win/unique_resource.h"

namespace win {

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  int count = 0;
  const win::UniqueLocal<wchar_t**> list(CommandLineToArgvW(commandLine.c_str(), &count));
  std::vector<std::wstring> arguments;
  if (!list || count <= 0) return arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.emplace_back(list.Get()[i]);
  return arguments;
}

std::vector<std::wstring> ReadProcessArguments() { return SplitCommandLine(GetCommandLineW()); }

}  // namespace win

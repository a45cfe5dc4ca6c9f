#pragma once

#include <string>
#include <vector>

namespace win {

// A command line split by the system's rules; empty when the split fails.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The process's own arguments, split the same way.
std::vector<std::wstring> ReadProcessArguments();

}  // namespace win

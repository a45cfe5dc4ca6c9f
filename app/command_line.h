#pragma once

#include <string>
#include <vector>

// The process's own arguments, split by the system's rules; empty when the
// split fails.
std::vector<std::wstring> ReadProcessArguments();

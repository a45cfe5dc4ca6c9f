#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "protocol/request.h"

namespace app {

// The request as the command line carries it: key=value arguments, with the
// command word stored under protocol::kCommandKey. Keys are exact and
// case-sensitive; an absent key reads as empty text.
using ArgumentTable = std::map<std::wstring, std::wstring, std::less<>>;

// `arguments` as the command-line splitter returns them, the program path
// first (never looked at).
ArgumentTable BuildArgumentTable(std::span<const std::wstring> arguments);

std::wstring ReadArgument(const ArgumentTable& table, std::wstring_view key);

// True exactly when the command word is non-empty and equals `word`.
bool IsCommand(const ArgumentTable& table, std::wstring_view word);

}  // namespace app

#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace app {

// The request as the command line carries it: key=value arguments, with the
// command word stored under the reserved key "cmdkey". Keys are exact and
// case-sensitive; an absent key reads as empty text.
using ArgumentTable = std::map<std::wstring, std::wstring, std::less<>>;

inline constexpr std::wstring_view kCommandKey = L"cmdkey";
inline constexpr std::wstring_view kPasswordKey = L"pwd";
inline constexpr std::wstring_view kMemoryKey = L"memory";

// The command words the parent sends first.
inline constexpr std::wstring_view kCheckCommand = L"check";
inline constexpr std::wstring_view kValidCommand = L"valid";
inline constexpr std::wstring_view kHelloCommand = L"hello";
inline constexpr std::wstring_view kAuthCommand = L"auth";
// All four, in the order the documents list them.
inline constexpr std::wstring_view kCommandWords[] = {kCheckCommand, kValidCommand, kHelloCommand,
                                                      kAuthCommand};

// `arguments` as the command-line splitter returns them, the program path
// first (never looked at).
ArgumentTable BuildArgumentTable(std::span<const std::wstring> arguments);

std::wstring ReadArgument(const ArgumentTable& table, std::wstring_view key);

// True exactly when the command word is non-empty and equals `word`.
bool IsCommand(const ArgumentTable& table, std::wstring_view word);

}  // namespace app

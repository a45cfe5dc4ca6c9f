#pragma once

#include <span>
#include <string>
#include <string_view>

namespace protocol {

// A request on the command line: the command word first, then key=value
// arguments. Keys are exact and case-sensitive.
inline constexpr std::wstring_view kPasswordKey = L"pwd";
inline constexpr std::wstring_view kMemoryKey = L"memory";
// The key under which Sorvi's argument table keeps the command word; an
// argument of that key is overwritten.
inline constexpr std::wstring_view kCommandKey = L"cmdkey";

// The command words the parent sends first.
inline constexpr std::wstring_view kCheckCommand = L"check";
inline constexpr std::wstring_view kValidCommand = L"valid";
inline constexpr std::wstring_view kHelloCommand = L"hello";
inline constexpr std::wstring_view kAuthCommand = L"auth";
// All four, in the order the documents list them.
inline constexpr std::wstring_view kCommandWords[] = {kCheckCommand, kValidCommand, kHelloCommand,
                                                      kAuthCommand};

inline constexpr wchar_t kValueSeparator = L'=';

struct Argument {
  std::wstring_view key;
  std::wstring_view value;
};

// The key is the text before the first "=", the value all after it, further
// "=" included; without "=" the whole argument is the key, the value empty.
constexpr Argument SplitArgument(std::wstring_view argument) {
  const std::size_t at = argument.find(kValueSeparator);
  if (at == std::wstring_view::npos) return {argument, {}};
  return {argument.substr(0, at), argument.substr(at + 1)};
}

inline std::wstring JoinArgument(std::wstring_view key, std::wstring_view value) {
  return std::wstring(key) + kValueSeparator + std::wstring(value);
}

// The command word of an argument list as the splitter returns it, the
// program path first (never looked at): the key of the first argument whose
// key is not empty; empty when there is none.
constexpr std::wstring_view CommandWordOf(std::span<const std::wstring> arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring_view key = SplitArgument(arguments[i]).key;
    if (!key.empty()) return key;
  }
  return {};
}

}  // namespace protocol

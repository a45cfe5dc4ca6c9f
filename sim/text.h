#pragma once

#include <string>
#include <string_view>

// UTF-8 is the simulated key's only narrow text: scenario and journal.
std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

// The value of an environment variable of this process; empty when unset.
std::wstring EnvironmentValue(const wchar_t* name);

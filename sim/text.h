#pragma once

#include <string>

namespace sim {

// The value of an environment variable of this process; empty when unset.
std::wstring EnvironmentValue(const wchar_t* name);

}  // namespace sim

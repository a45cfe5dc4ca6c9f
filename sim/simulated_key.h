#pragma once

#include <string_view>

namespace sim {

// What the simulated key promises the developers who use it, for the tools
// that tell them: the password its default scenario accepts (it opens
// without one too).
inline constexpr std::wstring_view kSimulatedKeyPassword = L"123456";

}  // namespace sim

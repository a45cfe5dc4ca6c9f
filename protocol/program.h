#pragma once

#include <string_view>

namespace protocol {

// The file the parent starts, once per request.
inline constexpr std::wstring_view kProgramFileName = L"Sorvi.exe";

}  // namespace protocol

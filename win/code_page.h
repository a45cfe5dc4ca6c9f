#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace win {

// Wide text to and from narrow text in `codePage` (CP_ACP, CP_THREAD_ACP,
// CP_UTF8, 936, ...). Characters the target lacks become its default
// character. Both throw std::system_error when the system refuses.
std::string WideToNarrow(std::wstring_view text, UINT codePage);
std::wstring NarrowToWide(std::string_view text, UINT codePage);

// Whether every byte of `text` belongs to a character of `codePage`.
bool IsWellFormed(std::string_view text, UINT codePage);

}  // namespace win

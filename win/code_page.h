#pragma once

#include <windows.h>

#include <optional>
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

// `text` in `codePage` only when every character has its own exact form
// there: nothing replaced by the default character, nothing by a look-alike
// (best fit), no lone surrogate. Throws std::system_error when the system
// refuses the code page.
std::optional<std::string> WideToNarrowExact(std::wstring_view text, UINT codePage);

// The ANSI code page of this user's default locale: the one a new thread
// starts with, so the CP_THREAD_ACP of a program started now, whatever code
// page the calling program itself runs in.
UINT UserAnsiCodePage();

}  // namespace win

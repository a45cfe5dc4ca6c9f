#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Which code page narrow text is in. Wide text is UTF-16 everywhere; narrow
// text exists only at the borders that name one of these, or a numbered
// page (CodePage{936}) where a test or a parent chooses it.
enum class CodePage : UINT {
  SystemAnsi = CP_ACP,
  ThreadAnsi = CP_THREAD_ACP,
  Utf8 = CP_UTF8,
};

// Wide text to and from narrow text in `codePage`. Characters the target
// lacks become its default character. Both throw std::system_error when the
// system refuses.
std::string WideToNarrow(std::wstring_view text, CodePage codePage);
std::wstring NarrowToWide(std::string_view text, CodePage codePage);

// UTF-8, the narrow text of documents, journals, scenarios and reports.
inline std::string ToUtf8(std::wstring_view text) { return WideToNarrow(text, CodePage::Utf8); }
inline std::wstring FromUtf8(std::string_view text) { return NarrowToWide(text, CodePage::Utf8); }

// Whether every byte of `text` belongs to a character of `codePage`.
bool IsWellFormed(std::string_view text, CodePage codePage);

// `text` in `codePage` only when every character has its own exact form
// there: nothing replaced by the default character, nothing by a look-alike
// (best fit), no lone surrogate. Throws std::system_error when the system
// refuses the code page.
std::optional<std::string> WideToNarrowExact(std::wstring_view text, CodePage codePage);

// The ANSI code page of this user's default locale: the one a new thread
// starts with, so the CP_THREAD_ACP of a program started now, whatever code
// page the calling program itself runs in.
CodePage UserAnsiCodePage();

// The text up to its first zero, or all of it when it holds none: how a
// text that a fixed buffer or a block carries ends.
std::wstring_view UpToFirstZero(std::wstring_view text);
std::string_view UpToFirstZero(std::string_view bytes);

}  // namespace win

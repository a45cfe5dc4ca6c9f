#pragma once

#include <string>
#include <string_view>

// The code pages the exchange speaks. Wide text is UTF-16 everywhere; narrow
// text exists only at these borders.
enum class CodePage : unsigned {
  SystemAnsi = 0,  // CP_ACP
  ThreadAnsi = 3,  // CP_THREAD_ACP
  Utf8 = 65001,
};

// Both throw std::system_error when the system refuses the conversion.
// Characters the target code page lacks become its default character.
std::string WideToNarrow(std::wstring_view text, CodePage codePage);
std::wstring NarrowToWide(std::string_view text, CodePage codePage);

// The text up to its first zero unit, or all of it when it holds none.
std::wstring_view UpToFirstZero(std::wstring_view text);

/*
 * Conversions pass the enum's value on as the system's code page number.
 */
#include "exchange/text_codec.h"

#include "win/code_page.h"

std::string WideToNarrow(std::wstring_view text, CodePage codePage) {
  return win::WideToNarrow(text, static_cast<UINT>(codePage));
}

std::wstring NarrowToWide(std::string_view text, CodePage codePage) {
  return win::NarrowToWide(text, static_cast<UINT>(codePage));
}

// Without a zero, find gives npos and substr keeps everything.
std::wstring_view UpToFirstZero(std::wstring_view text) { return text.substr(0, text.find(L'\0')); }

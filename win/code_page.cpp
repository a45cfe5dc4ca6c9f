#include "win/code_page.h"

#include <limits>
#include <stdexcept>

#include "win/checks.h"

namespace win {
namespace {

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("text too long to convert");
  }
  return static_cast<int>(size);
}

UINT Id(CodePage codePage) { return static_cast<UINT>(codePage); }

}  // namespace

std::string WideToNarrow(std::wstring_view text, CodePage page) {
  if (text.empty()) return {};
  const UINT codePage = Id(page);
  const int inLength = CheckedLength(text.size());
  const int outLength =
      WideCharToMultiByte(codePage, 0, text.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (outLength <= 0) ThrowLastError("WideCharToMultiByte");
  std::string out(static_cast<std::size_t>(outLength), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), inLength, out.data(), outLength, nullptr,
                          nullptr) != outLength) {
    ThrowLastError("WideCharToMultiByte");
  }
  return out;
}

std::wstring NarrowToWide(std::string_view text, CodePage page) {
  if (text.empty()) return {};
  const UINT codePage = Id(page);
  const int inLength = CheckedLength(text.size());
  const int outLength = MultiByteToWideChar(codePage, 0, text.data(), inLength, nullptr, 0);
  if (outLength <= 0) ThrowLastError("MultiByteToWideChar");
  std::wstring out(static_cast<std::size_t>(outLength), L'\0');
  if (MultiByteToWideChar(codePage, 0, text.data(), inLength, out.data(), outLength) != outLength) {
    ThrowLastError("MultiByteToWideChar");
  }
  return out;
}

bool IsWellFormed(std::string_view text, CodePage codePage) {
  if (text.empty()) return true;
  return MultiByteToWideChar(Id(codePage), MB_ERR_INVALID_CHARS, text.data(),
                             CheckedLength(text.size()), nullptr, 0) > 0;
}

std::optional<std::string> WideToNarrowExact(std::wstring_view text, CodePage page) {
  if (text.empty()) return std::string();
  const UINT codePage = Id(page);
  const int inLength = CheckedLength(text.size());
  // UTF-8 has a form for every character but lone surrogates, and takes
  // neither the best-fit flag nor the used-default answer.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const int outLength =
      WideCharToMultiByte(codePage, flags, text.data(), inLength, nullptr, 0, nullptr, used);
  if (outLength <= 0) {
    if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION) return std::nullopt;
    ThrowLastError("WideCharToMultiByte");
  }
  if (usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(outLength), '\0');
  if (WideCharToMultiByte(codePage, flags, text.data(), inLength, out.data(), outLength, nullptr,
                          used) != outLength) {
    ThrowLastError("WideCharToMultiByte");
  }
  if (usedDefault) return std::nullopt;
  return out;
}

CodePage UserAnsiCodePage() {
  // A Unicode-only locale has no ANSI code page of its own and leaves the
  // system locale's in force; that is read from the locale too, not from
  // GetACP, which a program's manifest can turn into UTF-8.
  for (const LCID locale : {LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT}) {
    DWORD codePage = 0;
    if (GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<wchar_t*>(&codePage),
                       sizeof codePage / sizeof(wchar_t)) != 0 &&
        codePage != 0) {
      return CodePage{codePage};
    }
  }
  return CodePage{GetACP()};
}

std::wstring_view UpToFirstZero(std::wstring_view text) { return text.substr(0, text.find(L'\0')); }

std::string_view UpToFirstZero(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace win

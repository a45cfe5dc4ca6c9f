#include "exchange/text_codec.h"

#include <windows.h>

#include <limits>
#include <stdexcept>
#include <system_error>

namespace {

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("text too long to convert");
  }
  return static_cast<int>(size);
}

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

std::string WideToNarrow(std::wstring_view text, CodePage codePage) {
  if (text.empty()) return {};
  const auto page = static_cast<UINT>(codePage);
  const int inLength = CheckedLength(text.size());
  const int outLength =
      WideCharToMultiByte(page, 0, text.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (outLength <= 0) ThrowLastError("WideCharToMultiByte");
  std::string out(static_cast<std::size_t>(outLength), '\0');
  if (WideCharToMultiByte(page, 0, text.data(), inLength, out.data(), outLength, nullptr,
                          nullptr) != outLength) {
    ThrowLastError("WideCharToMultiByte");
  }
  return out;
}

std::wstring NarrowToWide(std::string_view text, CodePage codePage) {
  if (text.empty()) return {};
  const auto page = static_cast<UINT>(codePage);
  const int inLength = CheckedLength(text.size());
  const int outLength = MultiByteToWideChar(page, 0, text.data(), inLength, nullptr, 0);
  if (outLength <= 0) ThrowLastError("MultiByteToWideChar");
  std::wstring out(static_cast<std::size_t>(outLength), L'\0');
  if (MultiByteToWideChar(page, 0, text.data(), inLength, out.data(), outLength) !=
      outLength) {
    ThrowLastError("MultiByteToWideChar");
  }
  return out;
}

std::wstring_view UpToFirstZero(std::wstring_view text) {
  return text.substr(0, text.find(L'\0'));
}

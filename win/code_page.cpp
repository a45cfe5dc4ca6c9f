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

}  // namespace

std::string WideToNarrow(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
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

std::wstring NarrowToWide(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int inLength = CheckedLength(text.size());
  const int outLength = MultiByteToWideChar(codePage, 0, text.data(), inLength, nullptr, 0);
  if (outLength <= 0) ThrowLastError("MultiByteToWideChar");
  std::wstring out(static_cast<std::size_t>(outLength), L'\0');
  if (MultiByteToWideChar(codePage, 0, text.data(), inLength, out.data(), outLength) != outLength) {
    ThrowLastError("MultiByteToWideChar");
  }
  return out;
}

bool IsWellFormed(std::string_view text, UINT codePage) {
  if (text.empty()) return true;
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(),
                             CheckedLength(text.size()), nullptr, 0) > 0;
}

}  // namespace win

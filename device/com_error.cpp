/*
 * Turns an HRESULT into readable text, preferring the system's message and otherwise formatting
 * the code itself.
 */
#include "device/com_error.h"

#include <cstdio>
#include <cstring>

#include "win/unique_resource.h"

namespace device {

namespace {

// The system's text for hr, or empty text when it has none.
std::wstring SystemText(HRESULT hr) {
  win::UniqueLocal<wchar_t*> buffer;
  // The system allocates the buffer, which the holder then owns. Inserts are ignored because no
  // arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(hr), 0x400, reinterpret_cast<wchar_t*>(buffer.Receive()), 0,
      nullptr);
  if (!buffer) return {};
  return std::wstring(buffer.Get(), length);
}

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

}  // namespace

std::wstring ComErrorText(const _com_error& error) {
  const HRESULT hr = error.Error();
  std::wstring text = SystemText(hr);
  if (!text.empty()) {
    // System messages usually end in a line break; one is removed, as CR LF or a lone LF.
    if (text.size() > 1 && text.back() == L'\n') {
      text.pop_back();
      if (!text.empty() && text.back() == L'\r') text.pop_back();
    }
    return text;
  }
  char formatted[48];
  const unsigned long code = static_cast<unsigned long>(hr);
  // Unsigned subtraction wraps for codes below the base, so the range test rejects them:
  // 0x80040201 gives 1 and "IDispatch error #1", while 0x80010108 gives 0xFFFCFF08 and is printed
  // as unknown.
  const unsigned long dispatchCode = code - 0x80040200UL;
  if (dispatchCode >= 1 && dispatchCode <= 0xFDFF) {
    std::snprintf(formatted, sizeof formatted, "IDispatch error #%d",
                  static_cast<int>(dispatchCode));
  } else {
    std::snprintf(formatted, sizeof formatted, "Unknown error 0x%0lX", code);
  }
  return Widen(formatted);
}

}  // namespace device

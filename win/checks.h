#pragma once

#include <windows.h>

namespace win {

// The one test of an HRESULT: a failure raises the COM error (_com_error)
// carrying it.
void ThrowIfFailed(HRESULT hr);

// Raises std::system_error with GetLastError() and `context`.
[[noreturn]] void ThrowLastError(const char* context);
// For calls that report failure as false or null and set the last error.
inline void CheckLastError(bool ok, const char* context) {
  if (!ok) ThrowLastError(context);
}

}  // namespace win

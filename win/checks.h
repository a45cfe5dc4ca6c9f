#pragma once

#include <windows.h>
#include <comdef.h>

#include <source_location>

namespace win {

// The COM error of a failed call, with the place of the call in the
// caller's source: a catch of _com_error takes it as any other, and one
// that wants to know which call failed reads `where`.
struct CallFailure : _com_error {
  CallFailure(HRESULT hr, std::source_location place) : _com_error(hr), where(place) {}
  std::source_location where;
};

// The one test of an HRESULT: a failure raises the COM error, a CallFailure
// naming the caller's line (the default argument is taken at the call).
void ThrowIfFailed(HRESULT hr, std::source_location where = std::source_location::current());

// Raises std::system_error with GetLastError() and `context`.
[[noreturn]] void ThrowLastError(const char* context);
// For calls that report failure as false or null and set the last error.
inline void CheckLastError(bool ok, const char* context) {
  if (!ok) ThrowLastError(context);
}

}  // namespace win

#include "win/checks.h"

#include <comdef.h>

#include <system_error>

namespace win {

void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw _com_error(hr);
}

void ThrowLastError(const char* context) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), context);
}

}  // namespace win
